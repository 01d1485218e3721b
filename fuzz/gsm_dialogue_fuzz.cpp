// Modem bytes into the AT dialogue, with the sender's steps of an SMS
// interleaved: the line buffer and the list of awaited answers stay bounded,
// and no text meant for a person ever holds the PIN, the PUK or the access
// code. Input: chunks, each a control byte (low bits: what the sender does
// before it) and a length byte, then that many modem bytes.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "transport/gsm/gsm_dialogue.h"

namespace {

const quelnet::GsmSecrets kSecrets{"4812", "90817263", "135791"};

void check(quelnet::GsmDialogue& d) {
    for (const auto& a : d.takeActions()) {
        for (const std::string* s : {&kSecrets.pin, &kSecrets.puk, &kSecrets.accessCode})
            if (a.shown.find(*s) != std::string::npos) std::abort();
        // Only the PIN/PUK command and the SMS text carry secrets in their bytes.
        if (a.kind == quelnet::GsmAction::Kind::Command && !a.raw &&
            a.bytes.find_first_of("\r\n\x1A") != std::string::npos)
            std::abort();
    }
    if (d.bufferedChars() > quelnet::GsmDialogue::kMaxLine) std::abort();
    if (d.outstandingCommands() > quelnet::GsmDialogue::kMaxOutstanding) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quelnet::GsmDialogue d(kSecrets);
    d.start();
    check(d);
    std::size_t i = 0;
    while (i + 2 <= size) {
        const std::uint8_t control = data[i];
        std::size_t n = data[i + 1];
        i += 2;
        if (n > size - i) n = size - i;
        switch (control & 7) {
            case 1: d.beginSms("+491701234567"); break;
            case 2:
                if (d.promptSeen()) d.sendBody(" 00 01 5A 13 57 91");
                break;
            case 3: d.stepTimedOut(); break;
            default: break;
        }
        check(d);
        d.feed(std::span<const std::uint8_t>(data + i, n));
        check(d);
        i += n;
    }
    return 0;
}
