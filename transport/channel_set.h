#pragma once
// The channels of a gateway run.
namespace quelnet {

class QuelnetComm;

// Installs every channel implementation this build has on `gateway`.
void installChannels(QuelnetComm& gateway);

}  // namespace quelnet
