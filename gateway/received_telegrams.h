#pragma once
// Qor telegrams received from known devices: matching them to the pending command and storing what they carry.
#include <string_view>

#include "gateway/row_lines.h"

namespace quelnet {

class CTelegram;
class QuelnetComm;

class QorReceiver {
public:
    explicit QorReceiver(QuelnetComm& comm) : comm_(comm) {}
    QorReceiver(const QorReceiver&) = delete;
    QorReceiver& operator=(const QorReceiver&) = delete;

    // The caller holds the ACK mutex. `sender`: the datagram's source
    // address; empty when the channel gives none.
    bool process(const CTelegram& telegram, std::string_view sender);
    // A telegram of device `index`, by its type.
    bool processFor(int index, const CTelegram& telegram);

private:
    void completeCommand(int index, const CTelegram& t);
    void connectByInformation(int index, const CTelegram& t);
    void receivedAck(int index, const CTelegram& t);
    void receivedNack(int index, const CTelegram& t);
    void receivedDoorState(int index, const CTelegram& t);
    bool receivedStatus(int index, const CTelegram& t);
    void receivedHbqStatus(int index, const CTelegram& t);
    void receivedHbqData(int index, const CTelegram& t);
    void receivedDataAnswer(int index, const CTelegram& t, bool needsPendingG);

    QuelnetComm& comm_;
    // Lines about datagrams from foreign addresses.
    SenderLines foreignSenderLines_;
};

}  // namespace quelnet
