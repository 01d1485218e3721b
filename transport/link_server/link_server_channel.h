#pragma once
// The link-server channel: LON devices reached through the link server
// (`Communication` 2 with `LonOn` 1). Sends go out as explicit messages; the
// server's events arrive on the link server's event thread and become report
// lines or received telegrams for the core's receive hand-off.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "gateway/channel.h"
#include "telegram/array.h"
#include "transport/link_server/link_server_events.h"
#include "transport/link_server/link_server_lines.h"
#include "transport/link_server/link_server_socket.h"

namespace quelnet {

class LinkServerChannel : public Channel, private LinkServerEvents {
public:
    struct Options {
        std::string progId = kLinkServerProgId;
        // How long open waits for EvInit before it goes on without it.
        std::chrono::milliseconds initWait{10000};
        // How long a send (under the gateway's ACK mutex) waits for the
        // server's result; a later result is still reported when it comes.
        std::chrono::milliseconds sendWait{10};
        // Connection settings; endpoint and command come from the settings when empty.
        LinkServerOptions server;
    };
    LinkServerChannel();
    explicit LinkServerChannel(Options options);
    ~LinkServerChannel() override;

    bool open(QuelnetComm& gateway) override;
    void close() override;
    bool send(int index, const CTelegram& telegram) override;
    bool acknowledge(int index, const CTelegram& reply) override;
    // The waiting count as last reported; never waits for the server.
    int waitingTelegrams() override;
    // Asks the server for its waiting count once per round (outside the ACK mutex).
    void serviceStep() override;
    std::string hostLonIdText() const override;

    // EvInit came with a value other than 0 (cleared by EvInit 0 and by a lost connection).
    bool ready() const { return ready_; }
    // The LON id of the PC's interface, read when the channel opened.
    Array ownLonId() const;

private:
    // ---- events (link server's event thread) ----
    void evString(std::uint32_t a, std::uint32_t b, const std::string& text) override;
    void evDouble(std::uint32_t a, std::uint32_t b, double value) override;
    void evBool(std::uint32_t a, std::uint32_t b, bool value) override;
    void evRaw(std::uint32_t a, std::uint32_t b, const OptionalBytes& bytes) override;
    void evStatus(std::uint32_t a, std::uint32_t b, std::uint32_t status) override;
    void evError(std::uint32_t a, std::uint32_t b, std::uint32_t errorCode) override;
    void evProperty(std::uint32_t a, const OptionalBytes& bytes) override;
    void evInit(std::uint32_t flag) override;
    void evErrorExpMessage(std::uint16_t errorCode, std::uint16_t completionCode, const ExpMessage& message) override;
    void evExpMsg(const std::uint16_t (&values)[7], const OptionalBytes& address, const OptionalBytes& data) override;
    void connectionChanged(bool up) override;

    void line(const std::string& text);
    // Takes the database mutex; false when the channel is closing first.
    bool lockDatabase();
    std::int32_t sendMessage(const ExpMessage& message);

    Options options_;
    QuelnetComm* gateway_ = nullptr;
    std::unique_ptr<LinkServer> server_;
    bool advised_ = false;
    std::atomic<bool> ready_{false};
    std::atomic<bool> closing_{false};
    std::mutex serverMutex_;  // serviceStep() against the reset in close()
    std::mutex initMutex_;
    std::condition_variable initCame_;
    mutable std::mutex lonIdMutex_;
    Array ownLonId_;
    linkserver::EventLines lines_;  // event thread only
};

}  // namespace quelnet
