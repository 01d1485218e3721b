// Door panels and tableaus: button presses become door commands, door states
// set the lamps and buttons linked to them, timed remote releases end by
// themselves, and panel modules are kept informed of their doors' states.
#include "db/door_panel.h"

#include <cstdlib>

#include "base/messages.h"
#include "base/settings.h"
#include "db/qor_db.h"
#include "device/door_info.h"
#include "platform/clock.h"
#include "telegram/device_address.h"
#include "telegram/eqor_telegram.h"
#include "telegram/hex_text.h"
#include "telegram/qor_telegram.h"

namespace quelnet {
namespace {

// 1-based address number of the tables.
int tableNumber(const CDoorInfo& device) { return device.addressNumber() + 1; }

// 1-based position of the first value equal to `wanted`, 0 when none.
int firstEqual(const std::array<int, 4>& values, int wanted) {
    // With duplicates the lowest position wins: 3 in {4, 3, 3, 0} gives 2.
    for (int i = 0; i < 4; ++i)
        if (values[i] == wanted) return i + 1;
    return 0;
}

std::array<int, 4> fourInts(SqlResult& r, int firstColumn) {
    return {r.getInt(firstColumn), r.getInt(firstColumn + 1), r.getInt(firstColumn + 2), r.getInt(firstColumn + 3)};
}

// A phase of a remote release has ended.
bool phaseEnded(const CDoorInfo& door, std::int64_t now, int releaseTime, bool done) {
    // A clock set back before the start ends the phase at once, even if it is marked done;
    // otherwise the release could last for as long as the clock was set back. With start 100 and
    // time 6 the phase ends from 106 on.
    return now < door.releaseStart || (now - door.releaseStart >= releaseTime && !done);
}

bool intervalPassed(std::int64_t since, std::int64_t seconds) {
    // A clock that went back counts as passed, so a refresh is not held up by it.
    const std::int64_t now = Clock::seconds();
    return now < since || now - since >= seconds;
}

// A release time with this value has no end: sendCommand marks its phase as done from the start,
// so that elapsed time does not end it.
constexpr int kReleaseWithoutEnd = 25500;
// The two source values go to logCommand. sendCommand and updateDoorPanelParam pass a device type
// code in the same place.
constexpr int kSourceRelease = 7;
constexpr int kSourcePanel = 8;

}  // namespace

// ---- texts and tests ----

bool isReleaseType(int c) { return oneOf(c, {2, 3, 14, 16, 32, 33, 34, 54}); }
bool isEqorDoorType(int c) { return oneOf(c, {32, 33, 34, 54}); }
bool isButtonType(int c) { return isReleaseType(c) || oneOf(c, {5, 6, 19}); }
bool isFixedTextType(int c) { return oneOf(c, {4, 12, 13, 18, 27, 28}); }

// Turns a link position from 1 to 4 into a one-hot first byte: 3 gives " 04 00", and " 04 00 00"
// for an EQor door. Other positions give zero bytes, which set no bit.
std::string buttonBitText(int link, int typeCode) {
    std::string text = link >= 1 && link <= 4 ? format(" %02X 00", 1 << (link - 1)) : std::string(" 00 00");
    if (isEqorDoorType(typeCode)) text += " 00";
    return text;
}

// Returns two digits without a leading space, so the caller has to supply it. Position 3 gives
// "04", or "40" when the high half is asked for.
std::string buttonNibbleText(int link, int high) {
    if (link < 1 || link > 4) return "00";
    const int bit = 1 << (link - 1);
    return format("%02X", high == 1 ? bit << 4 : bit);
}

// An empty result means that none of the four values is 107 and there is nothing to send. With 107
// in second place and high 1 the result is "20".
std::string paramNibbleText(int high, const std::array<int, 4>& values) {
    const int i = firstEqual(values, 107);
    return i == 0 ? std::string() : buttonNibbleText(i, high);
}

// EQor doors get a fourth byte on top of the third from buttonBitText: position 3 gives " 04 00 00
// 00", for other types " 04 00".
std::string buildPanelCommand(int typeCode, int value, const std::array<int, 4>& links) {
    std::string text = buttonBitText(firstEqual(links, value), typeCode);
    if (isEqorDoorType(typeCode)) text += " 00";
    return text;
}

std::string buildDoorStateCommand(int typeCode, int flags, const std::array<int, 4>& links,
                                  const std::array<int, 4>& params, int falling) {
    std::string text = " 00 00";
    // Bit 1 has priority over bit 4; each looks for its own link value, 3 or 4.
    if (flags & 0x02) text = buttonBitText(firstEqual(links, 3), typeCode);
    else if (flags & 0x10) text = buttonBitText(firstEqual(links, 4), typeCode);
    if (isReleaseType(typeCode)) {
        const int j = firstEqual(params, 107);
        if (j != 0 && ((flags & 0x01) || falling == 1)) {
            // Replaces the second byte and keeps the first. Type 2 with flags 0x03, links {3, 0,
            // 0, 0} and params {0, 107, 0, 0} gives " 01 02"; a falling bit 0 with no other flag
            // gives " 00 20". The cut also drops an EQor door's third byte, which is why it is
            // added again below.
            text = text.substr(0, 4) + buttonNibbleText(j, (flags & 0x01) ? 0 : 1);
            if (isEqorDoorType(typeCode)) text += " 00";
        }
    }
    return text;
}

// Bit 1 of the status word. Type 34 is not in the list, so it gives false here although
// isReleaseType accepts it.
bool releasedTest(const CDoorInfo& d) {
    const int c = d.typeCode();
    return oneOf(c, {2, 3, 14, 16, 32, 33, 54}) && (d.statusWord() & 0x0002) != 0;
}

// Tests the state that goes with link value 4. The release types in the list use bits 9 to 11,
// types 5 and 6 just bit 10.
bool state4Test(const CDoorInfo& d) {
    const int c = d.typeCode();
    const int w = d.statusWord();
    if (oneOf(c, {2, 3, 14, 16, 32, 33, 54})) return (w & 0x0E00) != 0;
    if (c == 5 || c == 6) return (w & 0x0400) != 0;
    return false;
}

// Tests the state that goes with link value 3. Type 5 has it in bit 9, the others in bit 8.
bool state3Test(const CDoorInfo& d) {
    const int c = d.typeCode();
    const int w = d.statusWord();
    if (oneOf(c, {2, 3, 14, 16, 32, 33, 54}) || c == 6) return (w & 0x0100) != 0;
    if (c == 5) return (w & 0x0200) != 0;
    return false;
}

// Reads the extended status as pairs of bytes: a first address m, which covers m to m + 3, and a
// byte with one flag in every second bit. For " 04 10" and input 6 the pair covers 4 to 7, the
// shift is 2 * 2 = 4, and bit 0x10 is set, so the input is due.
bool hbqInputDue(const CDoorInfo& d, int input) {
    if (!d.hbqStatus) return false;
    if (oneOf(d.typeCode(), {0x02, 0x03, 0x0E, 0x10}) && leadingInt(d.firmware) < 4) return false;
    const std::string data = d.hbqStatus->dataHexText();
    for (size_t at = 0; at + 6 <= data.size(); at += 6) {
        const Array pair = hexTextBytes(data.substr(at, 6));
        if (pair.size() < 2) return false;
        const int m = pair[0];
        const int s = pair[1];
        if (m < 4 || input < m || input > m + 3) continue;
        // A matching pair without a flag settles the answer; later pairs are not looked at.
        if ((s & 0x55) == 0) return false;
        if (s & (1 << (2 * (input & 3)))) return true;
    }
    return false;
}

// ---- operations ----

bool CQorDb::sendCommand(CDoorInfo& panel, const CTelegram& telegram, const DeviceLookup& find) {
    const int module = telegram.hasDataByte(0) ? telegram.dataByte(0) : 255;
    const int button = telegram.hasDataByte(1) ? telegram.dataByte(1) : 255;
    int doorNumber = 0, n100 = 0, n101 = 0, typeCode = 0;
    std::array<int, 4> links{};
    std::string computer;
    {
        // The values are copied out inside this block, so the statement is finished before the
        // door is looked up and a command is queued.
        ScopedStatement statement(*this);
        SqlResult r = executeSelect(
            statement.get(),
            format("SELECT DoorAddress, TeAddress, Rw41Address,\t\t\tButtonLinkA1, ButtonLinkA2, ButtonLinkA3, ButtonLinkA4, "
                   "GK, N100, N101, Computer FROM Tableau \t\t\tLeft Join doorpanel_param On DoorAddress = Address \t\t\t"
                   "Left Join Ausweisdatei On DoorAddress = Ausweisdatei.Adresse \t\t\tLeft Join parameter On DoorAddress "
                   "= parameter.Adresse \t\t\tWHERE TeAddress = %d AND ID = %d AND DoorAddress > 0",
                   tableNumber(panel), module));
        if (!r.fetch()) return false;
        doorNumber = r.getInt(1);
        links = fourInts(r, 4);
        typeCode = deviceTypeCode(r.getString(8));
        n100 = r.getInt(9);
        n101 = r.getInt(10);
        computer = r.getString(11);
    }
    const std::string doorText = deviceAddressTextOf(doorNumber);
    // The lookup goes by address text, so the 1-based table number is converted first; a number
    // outside the valid range counts as an unknown door.
    CDoorInfo* door = doorText.empty() || !find ? nullptr : find(doorText);
    if (!door) {
        dblog::line(std::string(messageText(9015)));
        return false;
    }
    // Button value 0 just stops the timing of a release; no command is queued or logged.
    if (button == 0) {
        door->releaseMark = 0;
        return true;
    }
    int value = 0;
    // Bit 1 has priority. A release type whose N100 is 0 has no first phase and starts with value
    // 2, the one checkReleaseTimes sends when that phase ends.
    if (button & 0x02) value = 4;
    else if (button & 0x01) value = isReleaseType(typeCode) ? (n100 == 0 ? 2 : 1) : 1;
    const std::string data = buildPanelCommand(typeCode, value, links);
    const bool queued = enqueueForDevice(*door, 'V', data, computer);
    logCommand(*door, data, panel.typeCode());
    if (!queued)
        dblog::line(format("Error:sendCommand() Tür=%s Modul=%d Taste=%d", doorText.c_str(), module, button));
    door->deleteMark = 1;
    // Both times count from this start, not one after the other: N100 = 5 and N101 = 20 send value
    // 2 after 5 seconds and value 3 after 20. Types that are not release types have one phase of 6
    // seconds.
    if (button & 0x01) {
        door->releaseStart = Clock::seconds();
        door->releaseMark = 1;
        door->releaseTime1 = 6;
        door->releaseTime2 = 6;
        door->releasePhase1Done = true;
        door->releasePhase2Done = false;
        if (isReleaseType(typeCode)) {
            door->releaseTime1 = n100;
            door->releaseTime2 = n101;
            // A first phase of zero length or without end is marked done, so that
            // checkReleaseTimes sends no value 2 for elapsed time.
            door->releasePhase1Done = n100 == 0 || n100 == kReleaseWithoutEnd;
            door->releasePhase2Done = n101 == kReleaseWithoutEnd;
        }
    } else {
        door->releaseMark = 0;
    }
    return queued;
}

// Has to be called repeatedly, as it sends at most one command per call. True means that a release
// is being watched, not that a command went out. While the door is disconnected nothing is sent
// and the marks stay, so an overdue phase ends after it is back.
bool CQorDb::checkReleaseTimes(CDoorInfo& door) {
    if (!door.releaseMark || !door.connected || door.isEqor()) return false;
    const std::int64_t now = Clock::seconds();
    // The end of the release is tested first: if both times have run out between two calls, just
    // value 3 is sent and the first phase is skipped.
    if (phaseEnded(door, now, door.releaseTime2, door.releasePhase2Done)) {
        updateDoorButtons(door, 3, kSourceRelease);
        door.releaseMark = 0;
        door.releasePhase2Done = true;
    } else if (phaseEnded(door, now, door.releaseTime1, door.releasePhase1Done)) {
        updateDoorButtons(door, 2, kSourceRelease);
        door.releasePhase1Done = true;
    }
    return true;
}

// Translates the value through the door's button links and queues the command. True also covers
// the cases with nothing to do: another type, value 0, or no row.
bool CQorDb::updateDoorButtons(CDoorInfo& door, int value, int source) {
    if (!isButtonType(door.typeCode()) || value == 0) return true;
    std::string data, computer;
    {
        ScopedStatement statement(*this);
        SqlResult r = executeSelect(
            statement.get(),
            format("SELECT ButtonLinkA1, ButtonLinkA2, ButtonLinkA3, ButtonLinkA4, GK, Rw41Address, Computer \t\t\t\t\t"
                   "FROM doorpanel_param \t\t\t\t\tLeft Join Ausweisdatei On Address = Ausweisdatei.Adresse \t\t\t\t\t"
                   "Left join Tableau On  Address = DoorAddress \t\t\t\t\tLeft join Parameter On  Parameter.Adresse = "
                   "Address \t\t\t\t\tWHERE Address = %d",
                   tableNumber(door)));
        // A door without a panel address in Tableau is not linked to a panel and gets no command.
        if (!r.fetch() || r.getString(6).empty()) return true;
        data = buildPanelCommand(deviceTypeCode(r.getString(5)), value, fourInts(r, 1));
        computer = r.getString(7);
    }
    const bool queued = enqueueForDevice(door, 'V', data, computer);
    door.deleteMark = 1;
    logCommand(door, data, source);
    return queued;
}

// Unlike updateDoorButtons, this returns false for each case in which no command was queued, and
// apart from value 0 each of them writes a line with the reason.
bool CQorDb::updateDoorPanelParam(CDoorInfo& door, int value) {
    if (value == 0) return false;
    const int typeCode = door.typeCode();
    const std::string what = format("Schaltuhr: %s an :%05d nicht eingereiht", value == 3 ? "Entriegeln" : "Verriegeln",
                                    tableNumber(door));
    std::string data, computer;
    if (isButtonType(typeCode)) {
        ScopedStatement statement(*this);
        SqlResult r = executeSelect(
            statement.get(),
            format("SELECT ButtonLinkA1, ButtonLinkA2, ButtonLinkA3, ButtonLinkA4, Computer \t\t\t\t\tFROM doorpanel_param "
                   "\t\t\t\t\tLeft join Parameter On  Parameter.Adresse = Address \t\t\t\t\tWHERE Address = %d",
                   tableNumber(door)));
        // valid() separates a door without an entry from a query that failed, so that the line
        // names the right cause.
        if (!r.fetch()) {
            dblog::line(what + (r.valid() ? " (kein Eintrag in doorpanel_param)." : " (doorpanel_param nicht lesbar)."));
            return false;
        }
        data = buildPanelCommand(typeCode, value, fourInts(r, 1));
        computer = r.getString(5);
    } else if (isFixedTextType(typeCode)) {
        // These types have no button links; values 3 and 4 map to fixed bytes, and this computer
        // is used instead of the one in Parameter.
        data = value == 3 ? " 00 0A" : value == 4 ? " 00 0B" : "";
        computer = computerName();
    } else {
        dblog::line(what + format(" (Gerätetyp %d ohne Schaltuhrbefehl).", typeCode));
        return false;
    }
    if (!enqueueForDevice(door, 'V', data, computer)) {
        dblog::line(what + format(" (Befehl%s nicht in %s geschrieben).", data.c_str(), door.queueTableName().c_str()));
        return false;
    }
    door.deleteMark = 1;
    // Reached after successful queueing only, while sendCommand logs its command in both cases.
    logCommand(door, data, typeCode);
    return true;
}

void CQorDb::updateRw41Panel(CDoorInfo& panel, const CTelegram& telegram, const DeviceLookup& find) {
    const std::uint8_t flags = telegram.dataByte(0);
    updatePanelsForDoor(panel, flags, find);
    // Translates panel flags to lamp bits: 0x04 becomes 8 and 0x08 becomes 1, so 0x0C gives 9.
    const std::uint8_t lamp = static_cast<std::uint8_t>(((flags & 0x04) ? 8 : 0) + ((flags & 0x08) ? 1 : 0));
    refreshRw41Panels(panel, lamp, find);
}

// Passes a type 8 panel's flags on to each door linked to it. The new state is also kept in the
// door, where evaluateDoorPanel and sendRw41DoorParams later compare it with what the door
// reports.
void CQorDb::updatePanelsForDoor(CDoorInfo& panel, std::uint8_t flags, const DeviceLookup& find) {
    if (panel.typeCode() != 8 || !find) return;
    // Keeps bits 0, 1 and 4 for the command; bit 2 is tested on the unmasked flags below.
    const int masked = flags & 0x13;
    struct Row {
        int door;
        int typeCode;
        std::array<int, 4> links, params;
        std::string computer;
    };
    std::vector<Row> rows;
    {
        ScopedStatement statement(*this);
        SqlResult r = executeSelect(
            statement.get(),
            format("SELECT DoorAddress, TeAddress, Rw41Address,\t\t\tButtonLinkA1, ButtonLinkA2, ButtonLinkA3, ButtonLinkA4, "
                   "GK, N138, N139, N198, N199, Computer FROM Tableau \t\t\tLeft Join doorpanel_param On DoorAddress = "
                   "Address \t\t\tLeft Join Ausweisdatei On DoorAddress = Ausweisdatei.Adresse \t\t\tLeft Join parameter On "
                   "DoorAddress = parameter.Adresse \t\t\tWHERE Rw41Address = %d",
                   tableNumber(panel)));
        while (r.fetch())
            rows.push_back({r.getInt(1), deviceTypeCode(r.getString(8)), fourInts(r, 4), fourInts(r, 9), r.getString(13)});
    }
    for (const Row& row : rows) {
        const std::string text = deviceAddressTextOf(row.door);
        CDoorInfo* door = text.empty() ? nullptr : find(text);
        if (!door) continue;
        // Bit 2 stops the timing of a release, so checkReleaseTimes sends no further command for
        // it.
        if (flags & 0x04) door->releaseMark = 0;
        door->doorStateA = (masked & 0x10) ? 1 : 0;
        // A and B exclude each other: with both bits set, as in 0x12, A is 1 and B is 0.
        door->doorStateB = !(masked & 0x10) && (masked & 0x02) ? 1 : 0;
        // Needs the old bit, so it has to come before doorStateBit0 is overwritten.
        const int falling = door->doorStateBit0 && !(masked & 0x01) ? 1 : 0;
        door->doorStateBit0 = masked & 0x01;
        const std::string data = buildDoorStateCommand(row.typeCode, masked, row.links, row.params, falling);
        // This is the text the builder starts from, so a door to which no flag applies gets no
        // telegram.
        if (data == " 00 00") continue;
        enqueueForDevice(*door, 'V', data, row.computer);
        door->deleteMark = 1;
        logCommand(*door, data, kSourcePanel);
    }
}

// DISTINCT gives each panel module one telegram, however many of its doors are linked to the
// panel.
void CQorDb::refreshRw41Panels(CDoorInfo& panel, std::uint8_t lamp, const DeviceLookup& find) {
    if (!find) return;
    std::vector<int> modules;
    {
        ScopedStatement statement(*this);
        SqlResult r = executeSelect(statement.get(),
                                    format("SELECT DISTINCT TeAddress FROM Tableau WHERE Rw41Address = %d", tableNumber(panel)));
        while (r.fetch()) modules.push_back(r.getInt(1));
    }
    int l = lamp;  // one value for the whole walk
    for (int number : modules) {
        const std::string text = deviceAddressTextOf(number);
        CDoorInfo* module = text.empty() ? nullptr : find(text);
        if (!module) continue;
        if (l & 0x08) {
            module->lampMark = 1;
        } else if (module->lampMark) {
            module->lampMark = 0;
            // 16 marks the change from on to off for the log alone: it is logged as "10 00", then
            // set to 0 before the telegram is built. A module whose lamp was already off is not
            // logged.
            l = 16;
        }
        if (l != 0) logCommand(*module, format("%02X 00", l), kSourcePanel);
        if (l == 16) l = 0;
        enqueueForDevice(*module, 'V', format(" %02X 00", l));
        module->deleteMark = 1;
    }
}

// Repeats commands that a door has not followed or has left again. The door tests use the device's
// own status word, so it must be up to date before the call; the telegram passed in serves the
// lamp test.
void CQorDb::evaluateDoorPanel(CDoorInfo& device, const CTelegram& status, const DeviceLookup& find) {
    sendRw41DoorParams(device);
    if (device.doorStateA && state4Test(device)) updateDoorButtons(device, 4, kSourcePanel);
    else if (device.doorStateB && state3Test(device)) updateDoorButtons(device, 3, kSourcePanel);
    assertModuleLamp(device, status, find);
}

void CQorDb::assertModuleLamp(CDoorInfo& device, const CTelegram& status, const DeviceLookup& find) {
    const int code = device.typeCode();
    // The type is tested first, which saves the query for other devices.
    if ((code != 7 && code != 43) || !hasTableauPanel(device)) return;
    // A telegram too short for a status word counts as lamp off, so a module with lampMark set is
    // sent the lamp command again.
    const int reported = status.size() < 6 ? 0 : status.dataByte(1) & 0x01;
    if (!device.lampMark && reported == 1) setPanelLamp(device.addressNumber(), 0, find);
    else if (device.lampMark && reported == 0) setPanelLamp(device.addressNumber(), 8, find);
}

// Takes the 0-based number and adds the 1 that deviceAddressTextOf subtracts: 255 gives " 00 FF".
// lampMark stays unchanged, so assertModuleLamp keeps comparing with the same wanted state.
bool CQorDb::setPanelLamp(int number, std::uint8_t lamp, const DeviceLookup& find) {
    const std::string text = deviceAddressTextOf(number + 1);
    CDoorInfo* module = text.empty() || !find ? nullptr : find(text);
    if (!module) return false;
    module->deleteMark = 1;
    return enqueueSend(format("%s 00 56 01 %02X 00", module->addressText().c_str(), lamp));
}

bool CQorDb::sendRw41DoorParams(CDoorInfo& door) {
    if (!isReleaseType(door.typeCode())) return true;
    const int released = releasedTest(door) ? 1 : 0;
    // Sends just when the door's release state differs from bit 0 of the panel. That bit is not
    // changed here, so the command is repeated with later evaluations until the two agree.
    if (released == door.doorStateBit0) return true;
    std::string text, computer;
    {
        ScopedStatement statement(*this);
        SqlResult r = executeSelect(statement.get(),
                                    format("SELECT N138, N139, N198, N199, Rw41Address, Computer FROM parameter \t\t\t\t\t"
                                           "Left join Tableau On  Adresse = DoorAddress \t\t\t\t\tWHERE Adresse = %d",
                                           tableNumber(door)));
        if (!r.fetch() || r.getString(5).empty()) return true;
        // Released while the panel bit is 0 gives the high half, the reverse case the low half, as
        // buildDoorStateCommand does for a falling and a set bit.
        text = paramNibbleText(released, fourInts(r, 1));
        computer = r.getString(6);
    }
    if (text.empty()) return true;
    const bool queued = enqueueForDevice(door, 'V', " 00 " + text, computer);
    door.deleteMark = 1;
    return queued;
}

void CQorDb::sendHbqPanelStates(const CDoorInfo& device) {
    // Three groups of four consecutive addresses, each starting at a multiple of 4, which fits the
    // input & 3 in hbqInputDue.
    static constexpr int kBusAddresses[] = {0x04, 0x05, 0x06, 0x07, 0x40, 0x41, 0x42, 0x43, 0x48, 0x49, 0x4A, 0x4B};
    for (int bus : kBusAddresses)
        if (hbqInputDue(device, bus)) enqueueForDevice(device, 'E', format(" 02 %2X", bus), computerName());
}

bool CQorDb::hasTableauPanel(const CDoorInfo& device) {
    PreparedRows r = selectPrepared("SELECT COUNT(Rw41Address) FROM tableau  WHERE Rw41Address = ?", {tableNumber(device)});
    // COUNT yields a row even without a match, so a failed fetch means a failed query and is
    // treated as no panel.
    return r.fetch() && r.getInt(1) > 0;
}

// Sends each door's first two status bytes to the panel, when they change and again after each
// timeLiveRW87 seconds. An interval of 0 turns this off, and nothing is sent before the panel's
// first main status.
bool CQorDb::sendPanelStates(CDoorInfo& panel) {
    const int code = panel.typeCode();
    if (panel.timeLiveRW87 == 0 || (code != 7 && code != 43) || !panel.connected || panel.firstMainStatus == 0) return false;
    struct Row {
        int module;
        std::string telegram;
        int typeCode;
    };
    std::vector<Row> rows;
    {
        PreparedRows r = selectPrepared(
            "SELECT ID, TeAddress, DoorAddress, Telegramm, GK FROM Tableau            Left Join status On "
            "DoorAddress = AddressInt            Left Join Ausweisdatei On DoorAddress = Ausweisdatei.Adresse       "
            "     WHERE TeAddress = ? AND Telegramm is not null",
            {tableNumber(panel)});
        while (r.fetch()) rows.push_back({r.getInt(1), r.getString(4), deviceTypeCode(r.getString(5))});
    }
    // Decided once before the loop, so that all modules of a call are treated alike.
    const bool forced = intervalPassed(panel.rw87Time, panel.timeLiveRW87);
    bool result = true;
    bool anyForced = false;
    for (const Row& row : rows) {
        // Only modules 0 to 6 exist on a panel; another number has no state to keep.
        if (row.module < 0 || row.module >= static_cast<int>(panel.panelState.size())) continue;
        if (row.telegram.empty() || row.telegram == " 00 00 00 00 00 00 00") continue;
        const Array bytes = hexTextBytes(row.telegram);
        std::unique_ptr<CTelegram> status;
        // The door's type selects the telegram class, because that class determines which bytes
        // count as data.
        if (isEqorDoorType(row.typeCode)) status = std::make_unique<EQorTelegram>(bytes);
        else status = std::make_unique<QorTelegram>(bytes);
        // Module number plus two data bytes of three characters each: module 2 with data " 01 40
        // 00" gives " 02 01 40".
        const std::string state = format(" %02X", row.module) + status->dataHexText().substr(0, 6);
        if (forced) {
            anyForced = true;
        } else {
            std::string& last = panel.panelState[static_cast<size_t>(row.module)];
            if (last == state) continue;
            // Stored before the send, so an unchanged state whose queueing failed goes out again
            // with the next forced round.
            last = state;
        }
        result = enqueueSend(format("%s 00 78 01%s", panel.addressText().c_str(), state.c_str()));
    }
    // The interval restarts just when something was due for sending; with no usable row the next
    // call is forced again.
    if (anyForced) panel.rw87Time = Clock::seconds();
    return result;
}

}  // namespace quelnet
