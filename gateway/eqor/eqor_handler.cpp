// The EQor step of the send thread: the e_send queue, the answer time-outs
// and repeats, the paced status requests; the device lookups and the
// classification of received EQor telegrams.
#include "gateway/eqor/eqor_handler.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/messages.h"
#include "base/settings.h"
#include "db/door_panel.h"
#include "db/device_registry.h"
#include "gateway/interval.h"
#include "gateway/quelnet_comm.h"
#include "platform/clock.h"
#include "telegram/eqor_telegram.h"
#include "telegram/time_text.h"

namespace quelnet {
namespace {

constexpr const char* kNoCpu = " 00 00 00 00";
constexpr int kNoPollAddress = 65000;

// The byte check stands first so that the stored telegram is read only where there is one; a
// device without pending bytes matches no type.
bool pendingIs(const CDoorInfo& d, int type) {
    return d.hasPendingBytes() && d.pending->isType(static_cast<std::uint8_t>(type));
}

bool cpuSet(const CDoorInfo& d) { return !d.uidCpu.empty() && d.uidCpu != kNoCpu; }

// An EQor device still carrying the all-zero id sits out even when connected. An empty id passes
// here and is caught only by cpuSet, so the two tests do not replace each other.
bool takesPart(const CDoorInfo& d) { return d.connected && !(d.isEqor() && d.uidCpu == kNoCpu); }

bool hbqType(const CDoorInfo& d) { return oneOf(d.typeCode(), {0x20, 0x21, 0x22, 0x36}); }

// An information row names a channel only with data past its information
// header that is not all zero.
bool carriesInformation(const CTelegram& t) {
    return t.dataLength() > kInfoHeaderSize && !t.isDataZero();
}

// The rotation's interval: `TimeLive` seconds since `stamp`; 0 or absent asks
// at every visit, a clock set back counts as elapsed.
bool rotationDue(int timeLive, std::int64_t stamp) {
    const std::int64_t now = Clock::seconds();
    // With timeLive 30 and a stamp of 1000, second 1029 is not due and 1030 is. A negative
    // timeLive is raised to 0 and so is due at once.
    return now < stamp || now - stamp >= std::max(timeLive, 0);
}

}  // namespace

// The step is computed on a scratch record loaded with the type code and `fc`, so no device's own
// counter moves. supervise relies on this when it stamps a time-out answer.
std::uint8_t nextEqorFrameCounter(int typeCode, std::uint8_t fc) {
    CDoorInfo d;
    d.setGkFromByte(static_cast<std::uint8_t>(typeCode));
    d.frameCounter = fc;
    return d.advanceFrameCounter();
}

// The settings and the channel flag are copied at the call, while the four lookups capture `this`
// and read the device table only when invoked. The context must therefore not outlive the handler,
// and an index from it holds only while the table stays as it is.
EqorReceiveContext EqorHandler::receiveContext() const {
    EqorReceiveContext c;
    c.pcUid = getSetting("PC_UID");
    c.broadcastSafe = getSettingInt("BROADCAST_SAFE");
    c.broadcastEnabled = getSettingInt("BROADCAST_ENABLED");
    c.channelUsed = gw_.channelUsed();
    c.findByUid = [this](const std::string& uid, int dn) { return findByUid(uid, dn); };
    // The number kept from the last 'w' row is resolved anew at each call, so the result follows a
    // device whose index has changed and is -1 before the first such row.
    c.infoRequestDevice = [this] { return lastInfoAddress_ < 0 ? -1 : findByAddressNumber(lastInfoAddress_); };
    c.channelKind = [this](int i) { return gw_.device(i).channelKind; };
    c.channelAddress = [this](int i) { return gw_.device(i).channelAddress; };
    return c;
}

// ---------------------------------------------------------------- lookups

int EqorHandler::findByUid(const std::string& uid, int dn) const {
    for (int i = 0; i < gw_.deviceCount(); ++i) {
        const CDoorInfo& d = gw_.device(i);
        if (d.subDevice == dn && equalsNoCase(d.uidCpu, uid)) return i;
    }
    return -1;
}

int EqorHandler::findByAddressNumber(int number) const {
    for (int i = 0; i < gw_.deviceCount(); ++i)
        if (gw_.device(i).addressNumber() == number) return i;
    return -1;
}

// The stored telegram alone decides, not `waiting`: supervise leaves the pending bytes in place on
// a time-out, so a device whose 'w' has expired can still be found.
int EqorHandler::firstPendingInfoRequest() const {
    for (int i = 0; i < gw_.deviceCount(); ++i)
        if (pendingIs(gw_.device(i), 'w')) return i;
    return -1;
}

// ---------------------------------------------------------------- the step

void EqorHandler::readQueueStep() {
    GatewayLock lock(gw_.ackMutex());
    // The wait for the mutex can run out. Nothing has been read by then, so the rows stay in
    // e_send for a later pass.
    if (!lock.owns()) {
        std::printf("eqorReadQueue()--ACK_MUTEX_WAIT_TIMEOUT\n");
        return;
    }
    readQueue();
}

void EqorHandler::step(int channelKind) {
    GatewayLock lock(gw_.ackMutex());
    if (!lock.owns()) {
        std::printf("eqorStep()--ACK_MUTEX_WAIT_TIMEOUT\n");
        return;
    }
    const bool used = gw_.channelUsed();
    if (!used) {
        // One serial line: every pass unpaced, on the devices of channel kind 0.
        rotate();
        // The rotation has run first: a device it has just set waiting on a 'w' passes over its
        // queue rows, except those of type 'Z' or 'C'.
        readQueue();
        // The list is asked for after readQueue, which may have added devices, and time-outs come
        // before requests so that a device freed here can be considered again below.
        for (const int i : served()) {
            served_.looked();
            supervise(i, 0, true);
        }
        for (const int i : served()) {
            served_.looked();
            // The order is a priority. The first call that sets up a request makes the device
            // waiting, senderAllowed then refuses the others, and so a device gets at most one
            // request per pass.
            stl(i, 0);
            d0tl(i, 0);
            ktl(i, 0);
            d2tl(i, 0);
            d1tl(i, 0);
            utl(i, 0);
        }
        return;
    }
    DriverParams* params = gw_.paramsOfKind(channelKind);
    if (!params) return;
    CycleRecord& queue = params->cycle(Cycle::Queue);
    if (params->timeExpired(queue.startTime)) {
        // A full packet leaves the rows unread in the table; reading them now would find no room
        // for their telegrams.
        if (params->packetWouldOverflow(0)) params->markCycle(queue);
        else readQueue();
    }
    // Time-outs have no cycle of their own and run on the clock of StatusD0. This block must stay
    // ahead of that cycle's statusLoop below, which ends by marking or resetting it.
    if (params->timeExpired(params->cycle(Cycle::StatusD0).startTime)) {
        for (const int i : served()) {
            served_.looked();
            const CDoorInfo& d = gw_.device(i);
            if (!d.isEqor() || d.channelKind != channelKind) continue;
            // A 'Z' whose device has no channel address yet is left out, so on these kinds it is
            // neither repeated nor timed out here.
            if ((channelKind == kChannelLon || channelKind == 0) && d.channelAddress.empty() && pendingIs(d, 'Z'))
                continue;
            // A final time-out frees its place in the packet; a repeat needs room.
            supervise(i, channelKind, !params->packetWouldOverflow(0));
        }
    }
    // The priority is the one used on the single serial line, but each request type has its own
    // clock and resume index, so one loop stopped by a full packet does not move the others.
    statusLoop(*params, params->cycle(Cycle::Status), channelKind, [&](int i) { return stl(i, channelKind); });
    statusLoop(*params, params->cycle(Cycle::StatusD0), channelKind, [&](int i) { return d0tl(i, channelKind); });
    statusLoop(*params, params->cycle(Cycle::StatusDec), channelKind, [&](int i) { return ktl(i, channelKind); });
    statusLoop(*params, params->cycle(Cycle::StatusD2), channelKind, [&](int i) { return d2tl(i, channelKind); });
    statusLoop(*params, params->cycle(Cycle::StatusD1), channelKind, [&](int i) { return d1tl(i, channelKind); });
    if (getParamInt("TimeDateInterval") != 0)
        statusLoop(*params, params->cycle(Cycle::DateTime), channelKind, [&](int i) { return utl(i, channelKind); });
}

template <class Send>
void EqorHandler::statusLoop(DriverParams& params, CycleRecord& cycle, int, Send&& send) {
    if (!params.timeExpired(cycle.startTime)) return;
    // The walk goes from the resume index to the end of the table and stops
    // where the packet is full. Only EQor devices set up requests, so only
    // they fill the packet: between two of them the packet stays as it is,
    // and one look at it stands for the look at every record in between.
    const int count = gw_.deviceCount();
    const std::vector<int>& mine = served();
    int next = cycle.resumeIndex;  // the first record the walk has not passed
    // With EQor devices at 2, 5 and 9 and a resume index of 4, the walk starts at 5; the device at
    // 2 waits for the next full round.
    for (auto it = std::lower_bound(mine.begin(), mine.end(), next);; ++it) {
        // The test comes before each look and once more after the last device. With the last EQor
        // device at 5 in a table of 10, `next` is 6 and a full packet still interrupts the cycle;
        // with it at 9, `next` equals the count and the cycle is reset.
        if (next < count && params.packetWouldOverflow(0)) {
            cycle.save();
            params.markCycle(cycle);
            return;
        }
        if (it == mine.end()) break;
        served_.looked();
        if (send(*it)) cycle.countUp();
        next = *it + 1;
    }
    cycle.reset();
}

const std::vector<int>& EqorHandler::served() {
    return served_.list(gw_.deviceCount(), gw_.tableGeneration(), [this](int i) { return gw_.device(i).isEqor(); });
}

// Asks one device per call on the single serial line. A due visit sets the mark and prepares a
// 'w'; if the mark is still set at a later due visit, it is cleared, the status of the whole table
// is reset and the rotation moves on, from the last index back to 0.
void EqorHandler::rotate() {
    const int count = gw_.deviceCount();
    int& rotation = gw_.rotationIndex;
    // The rotation rests while it points at the current device. supervise sets currentDevice to -1
    // on a final time-out, which lets it run again.
    if (count == 0 || rotation == gw_.currentDevice) return;
    // The index is kept outside this handler and the table can change between calls, so it is
    // brought into range before it is used.
    if (rotation < 0 || rotation >= count) rotation = 0;
    CDoorInfo& d = gw_.device(rotation);
    if (!d.isEqor() || d.waiting || !rotationDue(d.timeLive, d.answerTime)) return;
    if (d.rotationMark) {
        d.rotationMark = 0;
        std::vector<CDoorInfo*> all;
        for (int i = 0; i < count; ++i) all.push_back(&gw_.device(i));
        gw_.db().resetAllStatus(all);
        rotation = rotation + 1 >= count ? 0 : rotation + 1;
        return;
    }
    d.rotationMark = 1;
    d.repeatsLeft = 1;
    // A row number of 0 marks a request of the gateway's own: supervise and afterSend then have no
    // e_send row to answer.
    d.lfnr = d.client = 0;
    d.counter = d.counterInitial = 1;
    d.answerTimeout = 2;
    d.waiting = d.sendPending = true;
    d.lastSendMillisOfDay = localMillisOfDay();
    d.statusTime = d.lastSendTime = Clock::seconds();
    d.advanceFrameCounter();
    d.setPendingTelegram(d.makeTelegram('w'));
}

// ---------------------------------------------------------------- the queue

void EqorHandler::readQueue() {
    CQorDb& db = gw_.db();
    const bool used = gw_.channelUsed();
    const std::vector<SendRow> rows = db.readEqorSendRows(used);
    std::vector<int> lfnrs;
    for (const SendRow& row : rows) lfnrs.push_back(row.lfnr);
    std::sort(lfnrs.begin(), lfnrs.end());
    // Numbers of rows no longer queued are dropped, so the memory of lines already written does
    // not grow with every row that ever passed.
    rowLines_.keepOnly(lfnrs);

    for (const SendRow& row : rows) {
        auto t = std::make_unique<EQorTelegram>(row.telegram);
        if (t->size() < EQorTelegram::kHeaderSize) {
            // Nothing of a header could be read from it: passed over.
            if (rowLines_.first(row.lfnr, RowLines::EqorShortText))
                gw_.AddText(format("Error: e_send LFNr=%d: Telegramm kuerzer als 12 Bytes (\"%s\"), uebergangen.",
                                   row.lfnr, row.telegram.substr(0, 40).c_str()));
            continue;
        }
        const int ft = t->getType();
        // Client 255 addresses the gateway itself. Such a row is handed on before any lookup, so
        // it needs no known device.
        if (row.client == 255) {
            gw_.gatewayCommand(ft, row.lfnr, true);
            continue;
        }
        // `Adresse` holds the address number + 1, as in every queue table.
        const int number = row.address - 1;
        const std::string an = t->destinationTextReversed();
        int i = -1;
        // 'Z' and 'w' are looked up by address because they assign the CPU id further down and the
        // table may not hold it yet. 'C' also goes by address but can load its device from the
        // database. Other types ignore the row's address and go by the id and sub-device number in
        // the telegram.
        if (ft == 'Z' || ft == 'w') {
            i = findByAddressNumber(number);
            if (i < 0) {
                CDoorInfo info;
                info.takeInformation(*t);
                const std::string uid = an.empty() ? std::string(kNoCpu) : an;
                // The record just added: a lookup by CPU id would find an older
                // record with the same id (all new devices share " 00 00 00 00").
                if (gw_.addDevice(deviceAddressTextOf(row.address), info.channelAddress, info.channelKind, uid,
                                  static_cast<std::uint8_t>(t->getDN()), info.serialPort))
                    i = gw_.deviceCount() - 1;
            }
        } else if (ft == 'C') {
            i = findByAddressNumber(number);
            if (i < 0) {
                if (auto r = db.loadDevice(row.address))
                    gw_.addDevice(r->addressText, r->channelAddress, r->channelKind, r->uidCpu, r->subDevice, 2);
                i = findByAddressNumber(number);
            }
        } else {
            i = findByUid(an, t->getDN());
        }
        if (i < 0) {
            // The row stays for a device that may come; its line is written once.
            if (getSettingInt("Debug") > 0 && rowLines_.first(row.lfnr, RowLines::EqorUnknownDevice))
                gw_.AddText("Q-L-N Error:Telegramm in DB aber Adresse unbekannt.");
            continue;
        }
        CDoorInfo& d = gw_.device(i);
        // Only 'Z', 'w' and 'C' may displace a telegram that awaits its answer, and only one of
        // another type. Other rows stay queued until the device has answered or timed out.
        if (d.waiting) {
            if (ft != 'Z' && ft != 'w' && ft != 'C') continue;
            if (pendingIs(d, ft)) continue;
        } else if (ft == 'z') {
            t->setFromText(kNoCpu);
        }
        // The id comes from the row, so later rows can find the device by it. Clearing `connected`
        // makes takesPart refuse, which holds back the status and input requests until the device
        // counts as connected again.
        if (ft == 'Z' || ft == 'w') {
            d.connected = false;
            d.uidCpu = an;
            if (ft == 'Z') d.subDevice = static_cast<std::uint8_t>(t->getDN());
            else lastInfoAddress_ = number;
            // A row without information keeps the channel and address the
            // device has: it is sent (or, all zero, disconnects) on that channel.
            if (carriesInformation(*t)) {
                // takeInformation may overwrite the port, so the old one is saved first as the
                // fallback for an adapter without a recorded port.
                const int port = d.lanPort;
                d.takeInformation(*t);
                if (ft == 'Z') {
                    const int kind = t->infoKind();
                    const std::string value = kind == 6   ? t->infoIpText()
                                              : kind == 5 ? t->infoSixBytesText()
                                              : kind == 4 ? t->infoDecimalText()
                                                          : t->infoRestText();
                    d.lonProgramId = db.getLonProgramId(value);
                }
                if (t->infoKind() == 6) {
                    // An adapter without a record keeps the port the device had.
                    const int recorded = db.getXportRecordValue(d.channelAddress);
                    d.lanPort = recorded > 0 ? recorded : port;
                }
            }
        }
        // Fetched only now because the information just taken can have moved the device to another
        // channel kind, whose limits and packet count then apply.
        DriverParams* params = gw_.paramsOfKind(d.channelKind);
        // The whole read ends here, not just this row: this one and those after it stay queued and
        // are met again in the same order.
        if (params && params->packetComplete() && used) {
            if (getParamInt("Service") != 0 && rowLines_.first(row.lfnr, RowLines::EqorPacketFull))
                gw_.AddText(format("%s%05d %s", std::string(messageText(7038)).c_str(), d.addressNumber() + 1,
                                   "EQOR: MaxTlgInPacket"));
            return;
        }
        d.lfnr = row.lfnr;
        d.client = row.client;
        d.counter = d.counterInitial = row.counter == 0 ? 1 : row.counter;
        const int timeout = params ? params->getInt("TlgTimeout") : 2;
        // A 'G' gets five times the normal wait. With TlgTimeout 3 that is 15 seconds against 3
        // for other types; a setting of 0 or 1 gives at least 2 for both.
        d.answerTimeout = std::max(ft == 'G' ? 5 * timeout : timeout, 2);
        const int repeats = params ? params->getInt("TlgRepeatNumber") : 0;
        // A 'Z' is sent once, whatever the setting; a negative repeat number counts as 0.
        d.repeatsLeft = static_cast<std::uint8_t>(ft == 'Z' ? 0 : std::max(repeats, 0));
        // A device that was already waiting holds a place in the packet. The displaced telegram
        // gives it back before the new one is counted, so this test must precede the assignment to
        // `waiting`.
        if (d.waiting && params) params->packetCountDown();
        d.waiting = true;
        d.lastSendTime = Clock::seconds();
        d.lastSendMillisOfDay = localMillisOfDay();
        // The device's next counter replaces whatever the row's text held. It has to be set before
        // the move below, after which `t` is empty.
        t->setFC(d.advanceFrameCounter());
        d.setPendingTelegram(std::move(t));
        d.sendPending = true;
        if (params) params->packetCountUp();
        if (d.lastNack) d.lastNack->assignBytes({});
        metrics::bump(metrics::registry().queue(static_cast<std::size_t>(Protocol::EQor)).rowsRead);
        gw_.monitorRequest(d, "  db:");
    }
}

// ---------------------------------------------------------------- time-outs

void EqorHandler::supervise(int index, int channelKind, bool repeatAllowed) {
    CDoorInfo& d = gw_.device(index);
    if (!d.waiting) return;
    const std::int64_t now = Clock::seconds();
    // With a time-out of 2 and a telegram sent at second 100, second 101 returns and 102 goes on.
    // A clock set back counts as elapsed, so a device cannot stay waiting until the old time is
    // reached again.
    if (now >= d.lastSendTime && now - d.lastSendTime < d.answerTimeout) return;
    // A repeat sends the same pending telegram with its old frame counter and keeps its place in
    // the packet. With repeatsLeft at 2 the telegram goes out three times in all before the device
    // is marked offline.
    if (d.repeatsLeft > 0) {
        // Nothing has been changed yet, so the repeat is still due at the next call.
        if (!repeatAllowed) return;
        if (pendingIs(d, 'G') && !d.isWum()) d.counter = d.counterInitial;
        --d.repeatsLeft;
        metrics::bump(gw_.countersOf(d).repeated);
        d.statusTime = d.lastSendTime = now;
        d.sendPending = true;
        return;
    }
    metrics::bump(gw_.countersOf(d).timedOut);
    CQorDb& db = gw_.db();
    if (!pendingIs(d, 'D')) db.clearHbqIoStatus(d);
    db.markDeviceOffline(d);
    // Only a request that came from e_send has a row to answer. It gets an 'N' telegram addressed
    // from the gateway to the device's id, so the row does not stay open.
    if (d.lfnr != 0) {
        EQorTelegram timeout(std::uint8_t{'N'});
        timeout.setDataText(" 01 02");
        timeout.setGK(static_cast<std::uint8_t>(d.typeCode()));
        timeout.setAddress(uidBytes(d.uidCpu));
        timeout.setSource(pcUidBytes(getSetting("PC_UID")));
        timeout.setFC(static_cast<std::uint8_t>(nextEqorFrameCounter(d.typeCode(), d.frameCounter)));
        db.answerEqorSend(timeout.hexText(), std::to_string(d.lfnr));
    }
    // With no current device, sameCpuAsCurrent compares against an empty id, which cpuSet never
    // lets through; stl and d0tl stay silent on the serial line until a device is current again.
    if (!gw_.channelUsed()) gw_.currentDevice = -1;
    d.waiting = false;
    d.sendPending = false;
    d.lastSendMillisOfDay = localMillisOfDay();
    // Stamping both times makes a device that failed to answer wait a full interval before stl or
    // d0tl tries it again.
    d.statusTime = d.ePollTime = now;
    d.firstMainStatus = 0;
    // This reopens d0tl and closes ktl, so the device goes through the first status again before
    // its configuration is asked for.
    d.statusDone[0] = false;
    // Only a final time-out gives the place in the packet back; the repeat above returned early
    // and keeps it.
    if (DriverParams* p = gw_.paramsOfKind(gw_.channelUsed() ? channelKind : 0)) p->packetCountDown();
}

void EqorHandler::afterSend(CDoorInfo& d) {
    // The reply is built from the pending telegram, so this must run before another one takes its
    // place.
    if (d.lfnr != 0) gw_.db().answerEqorSend(d.makePendingAckReply()->hexText(), std::to_string(d.lfnr));
}

// ---------------------------------------------------------------- status requests

bool EqorHandler::senderAllowed(const CDoorInfo& d, int channelKind) const {
    // On the single serial line the caller's kind is ignored and only devices of kind 0 qualify.
    const int kind = gw_.channelUsed() ? channelKind : 0;
    return d.channelKind == kind && !d.waiting;
}

bool EqorHandler::sameCpuAsCurrent(const CDoorInfo& d, int channelKind) const {
    // Only kind 0 is tied to the current device; on other kinds each device may be asked
    // independently.
    if (channelKind != 0) return true;
    const int current = gw_.currentDevice;
    const std::string cpu = current >= 0 && current < gw_.deviceCount() ? gw_.device(current).uidCpu : std::string();
    return d.uidCpu == cpu;
}

// Prepares the request without sending it: `sendPending` hands it to the sending code, and
// `waiting` bars further requests until an answer or time-out. Callers must have passed
// senderAllowed, or a telegram still awaiting its answer would be replaced and the packet counted
// up twice for one device.
void EqorHandler::setUpRequest(CDoorInfo& d, std::uint8_t type, const std::string& data, std::string_view tag) {
    DriverParams* params = gw_.paramsOfKind(d.channelKind);
    d.advanceFrameCounter();
    d.setPendingTelegram(d.makeTelegram(type, data));
    d.answerTimeout = params ? params->getInt("StatusTimeout") : 2;
    const int repeats = params ? params->getInt("StatusRepeatNumber") : 0;
    d.repeatsLeft = static_cast<std::uint8_t>(std::max(repeats, 0));
    d.lfnr = d.client = 0;
    d.counter = d.counterInitial = 1;
    d.waiting = d.sendPending = true;
    if (d.lastNack) d.lastNack->assignBytes({});
    d.lastSendTime = Clock::seconds();
    if (params) params->packetCountUp();
    gw_.monitorRequest(d, tag);
}

bool EqorHandler::stl(int index, int channelKind) {
    CDoorInfo& d = gw_.device(index);
    if (!senderAllowed(d, channelKind) || !d.isEqor() || !takesPart(d) || !cpuSet(d)) return false;
    if (d.addressNumber() == kNoPollAddress || !sameCpuAsCurrent(d, channelKind)) return false;
    if (!intervalElapsed(d.timeLive, d.statusTime)) return false;
    // The setting is reloaded only when a request goes out, so a changed TimeLive takes effect
    // after the interval already running.
    if (DriverParams* p = gw_.paramsOfKind(d.channelKind)) d.timeLive = p->getInt("TimeLive");
    d.statusTime = Clock::seconds();
    setUpRequest(d, 'D', {}, " stl:");
    return true;
}

bool EqorHandler::d0tl(int index, int channelKind) {
    CDoorInfo& d = gw_.device(index);
    if (!senderAllowed(d, channelKind) || !d.isEqor() || !takesPart(d) || !cpuSet(d)) return false;
    // Once statusDone[0] is set this request stops; supervise clears it when the device times out.
    // The interval is the one stl uses, but measured from its own stamp.
    if (d.addressNumber() == kNoPollAddress || d.statusDone[0] || !sameCpuAsCurrent(d, channelKind)) return false;
    if (!intervalElapsed(d.timeLive, d.ePollTime)) return false;
    d.ePollTime = Clock::seconds();
    setUpRequest(d, 'E', " 00", " d0tl:");
    return true;
}

bool EqorHandler::ktl(int index, int channelKind) {
    CDoorInfo& d = gw_.device(index);
    if (!senderAllowed(d, channelKind) || !d.isEqor() || !takesPart(d) || !cpuSet(d)) return false;
    // No interval applies: as long as `configuration` is unset, the request is made again whenever
    // the device is free.
    if (d.addressNumber() == kNoPollAddress || !d.statusDone[0] || d.configuration) return false;
    setUpRequest(d, 'v', " 00", " ktl:");
    return true;
}

bool EqorHandler::d1tl(int index, int channelKind) {
    CDoorInfo& d = gw_.device(index);
    if (!senderAllowed(d, channelKind) || !hbqType(d) || !takesPart(d) || !cpuSet(d)) return false;
    if (d.ioHbq == 0 || d.channelKind == kChannelGsm || !intervalElapsed(d.timeLiveHbqIO, d.hbq1Time)) return false;
    // The mask keeps the index inside the four letters: module 3 asks for 'G' and the next call
    // starts over at 'D'. The module advances even if its input turns out not to be due.
    const int module = d.hbqModule & 3;
    const int input = "DEFG"[module];
    d.hbqModule = static_cast<std::uint8_t>((module + 1) & 3);
    bool sent = false;
    // An input that is not due leaves the time alone, so the next call tries the following letter
    // without waiting; a request restarts the interval. For 'E' the data becomes " 02 45", the
    // letter's code in hex.
    if (hbqInputDue(d, input)) {
        d.hbq1Time = Clock::seconds();
        setUpRequest(d, 'E', format(" 02 %2X", input), " d1tl:");
        sent = true;
    }
    // The end of a round restarts the interval even if nothing was sent; otherwise a device with
    // no input due would be walked through again without pause.
    if (input == 'G') d.hbq1Time = Clock::seconds();
    return sent;
}

bool EqorHandler::d2tl(int index, int channelKind) {
    CDoorInfo& d = gw_.device(index);
    if (!senderAllowed(d, channelKind) || !hbqType(d) || !takesPart(d)) return false;
    // The interval is shared with d1tl but the stamp is separate, so neither request delays the
    // other's clock.
    if (d.ioHbq == 0 || d.channelKind == kChannelGsm || !intervalElapsed(d.timeLiveHbqIO, d.hbq2Time)) return false;
    d.hbq2Time = Clock::seconds();
    setUpRequest(d, 'E', " 02 01", " d2tl:");
    return true;
}

bool EqorHandler::utl(int index, int channelKind) {
    CDoorInfo& d = gw_.device(index);
    if (!senderAllowed(d, channelKind) || !d.isEqor()) return false;
    const int hours = getParamInt("TimeDateInterval");
    if (hours == 0) return false;
    const std::int64_t now = Clock::seconds();
    // The comparison is strict: with 1 hour, 3600 seconds are not enough and 3601 are. The cast
    // comes before the multiplication so that a large hour value does not overflow an int.
    if (!(now < d.dateTimeTime || now - d.dateTimeTime > static_cast<std::int64_t>(hours) * 3600)) return false;
    // The summer time fields are refreshed first because the text built below is made from them.
    gw_.db().readDstSettings(d);
    d.dateTimeTime = now;
    setUpRequest(d, 'T', dateTimeText(d.dstInUse, d.dstStart, d.dstEnd), " utl:");
    return true;
}

}  // namespace quelnet
