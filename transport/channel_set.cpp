// One line per channel implementation: a new channel adds its files and its
// line here; the engine (dispatch, acknowledgement, connect, disconnect, the
// receive hand-off) stays as it is.
#include "transport/channel_set.h"

#include <memory>

#include "gateway/quelnet_comm.h"
#include "transport/gsm/gsm_channel.h"
#include "transport/lan/lan_listeners.h"
#include "transport/lon/lon_channel.h"
#include "transport/link_server/link_server_channel.h"
#include "transport/serial/serial_channel.h"

namespace quelnet {

void installChannels(QuelnetComm& gateway) {
    gateway.setChannel(ChannelId::Lan, std::make_unique<LanListeners>());
    gateway.setChannel(ChannelId::LonLibrary, std::make_unique<LonChannel>());
    gateway.setChannel(ChannelId::LinkServer, std::make_unique<LinkServerChannel>());
    gateway.setChannel(ChannelId::SerialLine, std::make_unique<SerialChannel>());
    gateway.setChannel(ChannelId::Gsm, std::make_unique<GsmChannel>());
}

}  // namespace quelnet
