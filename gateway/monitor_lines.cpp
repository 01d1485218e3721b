// Monitor lines of the gateway: which are written, with which prefix and colour.
#include "base/settings.h"
#include "base/timestamp.h"
#include "gateway/monitor.h"
#include "gateway/quelnet_comm.h"

namespace quelnet {

namespace {

// The filter and the service parameter are tested before any text is built, so a suppressed line
// costs no decoding and suppresses its statistics line too.
void writeDeviceLine(QuelnetComm& comm, const CDoorInfo& d, const CTelegram& t, const monitor::DeviceLine& how,
                     int colour, bool statistics) {
    if (!monitor::addressPasses(d.addressNumber() + 1)) return;
    if (!monitor::serviceOn()) return;
    // Stamped once, so that the line and its statistics carry the same time.
    const std::string prefix = stampAfter(how.toDevice ? "<- " : "-> ");
    comm.writeLine(prefix, monitor::deviceText(d, t, how), colour);
    if (statistics && getSettingInt("Debug") != 0) {
        if (DriverParams* p = comm.paramsOfKind(d.channelKind))
            comm.writeLine(prefix, monitor::statisticsText(*p, p->name()));
    }
}

}  // namespace

bool QuelnetComm::serialLineOf(const CDoorInfo& d) const {
    // A device on the serial line while the serial channel is open.
    return (channels_.rs232Connected || channels_.serialLonConnected) &&
           (d.channelKind == kChannelNone || d.channelKind == kChannelLon);
}

void QuelnetComm::monitorRequest(const CDoorInfo& d, std::string_view tag) {
    // A request line needs `Debug` at exactly 1, whereas the statistics line accepts any value but
    // 0. The test for a pending telegram must come first, as it is dereferenced below.
    if (!d.pending || getSettingInt("Debug") != 1) return;
    monitor::DeviceLine how{tag, true, true, serialLineOf(d), false};
    writeDeviceLine(*this, d, *d.pending, how,
                    d.pending->getType() == 's' ? monitor::kColourRequest : monitor::kColourGrey, true);
}

void QuelnetComm::monitorSent(const CDoorInfo& d) {
    if (!d.pending) return;
    writeDeviceLine(*this, d, *d.pending, {{}, true, true, serialLineOf(d), false}, monitor::kColourSent, true);
}

// The serial flag is fixed to false, so the line shows channel address and port even while a
// serial channel is open.
void QuelnetComm::monitorLanSent(const CDoorInfo& d) {
    if (!d.pending) return;
    writeDeviceLine(*this, d, *d.pending, {{}, true, true, false, false}, monitor::kColourSent, false);
}

// Takes the telegram as an argument because it need not be the pending one; the repeat count is
// left out for the same reason.
void QuelnetComm::monitorEqorSent(const CDoorInfo& d, const CTelegram& t) {
    writeDeviceLine(*this, d, t, {{}, true, false, serialLineOf(d), false}, monitor::kColourSent, false);
}

void QuelnetComm::monitorReceived(const CTelegram& t) {
    const int gk = t.getGK();
    const bool filtered = gk == 2 || gk == 3 || gk == 14 || gk == 16;
    // Telegrams of other GKs show no address and so pass whatever the filter says: with filter 5,
    // GK 7 is still written, while GK 2 needs address number 5.
    if (filtered && !monitor::addressPasses(t.addressNumber())) return;
    if (!monitor::serviceOn()) return;
    writeLine(stampAfter("-> "), monitor::receivedText(t),
              t.getType() == 's' ? monitor::kColourRequest : monitor::kColourGrey);
}

void QuelnetComm::monitorReceivedAt(const CDoorInfo& d, const CTelegram& t, bool broadcast) {
    writeDeviceLine(*this, d, t, {{}, false, false, serialLineOf(d), broadcast}, monitor::kColourDevice, false);
}

void QuelnetComm::monitorEqorReceived(const CTelegram& t, std::string_view marker) {
    if (!monitor::serviceOn()) return;
    writeLine(stampAfter("-> "), monitor::receivedText(t) + std::string(marker), monitor::kColourGrey);
}

}  // namespace quelnet
