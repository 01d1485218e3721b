// The device load at connect against a fixture: 50 devices of every channel
// kind, with and without identity and adapter records. The "Verbinde eine
// Tür" lines (console, log file, monitor table) and the device records the
// gateway builds must stay exactly as recorded in
// tests/gateway/data/device_load_50.txt.
//
// QUELNET_WRITE_FIXTURE=1 rewrites the fixture from the current code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>

#include "base/log_file.h"
#include "base/messages.h"
#include "base/settings.h"
#include "tests/gateway/engine_fixture.h"

namespace quelnet {
namespace {

using namespace std::chrono_literals;

const char* const kFixture = "/tests/gateway/data/device_load_50.txt";

// The record of an adapter whose bytes 21 and 22 name port `port`.
std::string adapterRecord(int port) {
    std::string record;
    for (int i = 0; i < 21; ++i) record += " 00";
    record += format(" %02X %02X 00", port & 0xFF, port >> 8);
    return record;
}

class DeviceLoad : public test::EngineTest {
protected:
    // 50 devices of this computer, 1 to 50, plus a row with address 0, one of
    // another computer and one without any channel address.
    void addDevices() {
        std::ostringstream parameter, identity, adapters, gsm, lon;
        parameter << "(0, ' 00 00 00 00 00 09', " << me << "), (60, 'MAC60', 'other'), (61, ' 00 00 00 00 00 00', "
                  << me << ")";
        adapters << "('MAC60', '10.0.0.60', 'other', NULL)";
        for (int n = 1; n <= 50; ++n) {
            const std::string mac = format("'MAC%d'", n);
            const std::string ip = format("'10.0.%d.%d'", n % 3, n);
            switch (n % 5) {
                case 0:  // LON node; its sub-devices share the node of the first
                    parameter << format(", (%d, ' 00 00 00 00 %02X %02X', ", n, n / 256, n % 256) << me << ")";
                    lon << (lon.tellp() > 0 ? ", " : "")
                        << format("(%d, ' 00 00 00 00 %02X %02X', %d, 'P%d')", n, n / 256, n % 256, n % 4, n);
                    break;
                case 1:  // LAN behind an adapter whose record names a port
                    parameter << format(", (%d, %s, ", n, mac.c_str()) << me << ")";
                    adapters << format(", (%s, %s, ", mac.c_str(), ip.c_str()) << me << ", '"
                             << adapterRecord(20000 + n) << "')";
                    break;
                case 2:  // LAN, adapter record too short for a port
                    parameter << format(", (%d, %s, ", n, mac.c_str()) << me << ")";
                    adapters << format(", (%s, %s, ", mac.c_str(), ip.c_str()) << me << ", ' 00 01')";
                    break;
                case 3:  // GSM
                    parameter << format(", (%d, ' 00 00 00 00 00 00', ", n) << me << ")";
                    gsm << (gsm.tellp() > 0 ? ", " : "") << format("(%d, '+4930%04d')", n, n);
                    break;
                default:  // LAN adapter and telephone number: the number wins
                    parameter << format(", (%d, %s, ", n, mac.c_str()) << me << ")";
                    adapters << format(", (%s, %s, ", mac.c_str(), ip.c_str()) << me << ", '"
                             << adapterRecord(30000 + n) << "')";
                    gsm << (gsm.tellp() > 0 ? ", " : "") << format("(%d, '+4940%04d')", n, n);
                    break;
            }
            if (n % 7 == 0) continue;  // no identity row
            identity << (identity.tellp() > 0 ? ", " : "")
                     << format("(%d, ' %02X 00 00 %02X', %d, '%d.%d', ' %02d', %d)", n, n, n % 11, 1 + n % 3, n % 4, n,
                               n % 9 == 0 ? 33 : 1 + n % 6, n % 4);
        }
        database->exec("INSERT INTO parameter (Adresse, LON, Computer) VALUES " + parameter.str());
        database->exec("INSERT INTO xportdoors (MacAddress, ipAddress, Computer, Record_D0) VALUES " + adapters.str());
        database->exec("INSERT INTO gsmdoors (Address, Number) VALUES " + gsm.str());
        database->exec("INSERT INTO neuelonadressen (Address, LONAdresse, COMx, ProgId) VALUES " + lon.str());
        database->exec("INSERT INTO ausweisdatei (Adresse, uidCpu, subDevice, Firmware, GK, ioHbq) VALUES " +
                       identity.str());
    }

    // The lines of `text` about the device load, each without its time stamp.
    static std::vector<std::string> loadLines(const std::string& text) {
        static const std::regex stamp(R"(^.*?\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{3} ?)");
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            if (line.find("Verbinde eine T") == std::string::npos && line.find("Adr: 0000") == std::string::npos)
                continue;
            lines.push_back(std::regex_replace(line, stamp, "", std::regex_constants::format_first_only));
        }
        return lines;
    }

    std::string deviceRecords() {
        GatewayLock lock(comm->ackMutex());
        std::string out;
        for (int i = 0; i < comm->deviceCount(); ++i) {
            const CDoorInfo& d = comm->device(i);
            out += format("device %d:%s|%s|%d|%s|%d|%d|%s|%s|%d|%d|%d|%d|%d|%s\n", i, d.addressText().c_str(),
                          d.channelAddress.c_str(), d.channelKind, d.uidCpu.c_str(), d.subDevice, d.serialPort,
                          d.firmware.c_str(), d.gk.c_str(), d.ioHbq, d.lanPort, d.timeLive, d.timeLiveHbqIO,
                          d.typeCode(), d.lonProgramId.c_str());
        }
        return out;
    }
};

TEST_F(DeviceLoad, LinesAndRecordsOfFiftyDevicesMatchTheFixture) {
    setSetting("", "MaxBuffer", "0");
    logFile().configure(dir.path(), -1, 100000);
    addDevices();
    ASSERT_TRUE(connectGateway()) << output->text();

    std::string actual;
    for (const auto& line : loadLines(output->text())) actual += "line " + line + "\n";
    actual += deviceRecords();

    // The same lines, in the same order, in the log file and the monitor table.
    EXPECT_EQ(loadLines(test::readFile(dir.file(kLogFileName))), loadLines(output->text()));
    std::vector<std::string> monitor;
    ASSERT_TRUE(test::eventually(
        [&] {
            std::string text;
            for (const auto& row : database->query("SELECT text FROM monitor ORDER BY LfNr")) text += row.at(0).value_or("") + "\n";
            monitor = loadLines(text);
            return monitor.size() >= 51;
        },
        5s));
    EXPECT_EQ(monitor, loadLines(output->text()));

    const std::string fixture = test::sourceDir() + kFixture;
    if (const char* write = std::getenv("QUELNET_WRITE_FIXTURE"); write && std::string(write) == "1") {
        test::writeFile(fixture, actual);
        GTEST_SKIP() << "fixture written: " << fixture;
    }
    EXPECT_EQ(actual, test::readFile(fixture));
}

}  // namespace
}  // namespace quelnet
