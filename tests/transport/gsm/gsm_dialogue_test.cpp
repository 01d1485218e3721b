// The AT dialogue on its own: what the gateway writes for what the modem
// says, in the order a modem says it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transport/gsm/gsm_dialogue.h"

namespace quelnet {
namespace {

// Feeds modem text to a GsmDialogue in memory and compares the actions it queues with the expected
// ones. Text goes in through feed(); takeActions() hands out what has gathered since the last
// call, so a test must take the set-up commands before it looks at later ones. An action carries
// the bytes for the modem and a shown text for people, and secrets may stand in the first but not
// in the second. The three secrets here, PIN, PUK and access code, differ so that a mix-up shows
// in the expected commands.
const GsmSecrets kSecrets{"1234", "87654321", "246810"};

// One exchange: what the modem sends, and the commands the gateway must write in answer.
struct Step {
    const char* modem;
    // Compared exactly and in order; an empty list means the gateway must stay silent on this
    // input.
    std::vector<std::string> commands;
};

struct Dialogue {
    const char* name;
    GsmSecrets secrets;
    std::vector<Step> steps;
    bool readyAtEnd;
};

// Drops actions of other kinds, such as received lines, and returns the real bytes, secrets
// included.
std::vector<std::string> commandsOf(const std::vector<GsmAction>& actions) {
    std::vector<std::string> out;
    for (const auto& a : actions)
        if (a.kind == GsmAction::Kind::Command) out.push_back(a.bytes);
    return out;
}

// Nothing a person reads holds a secret.
void expectNoSecret(const std::vector<GsmAction>& actions, const GsmSecrets& s) {
    // Checks shown only, since bytes must hold the secret. An unset secret is skipped because
    // find() reports an empty string at position 0 of any text, which would fail every action.
    for (const auto& a : actions)
        for (const std::string* secret : {&s.pin, &s.puk, &s.accessCode})
            if (!secret->empty()) {
                EXPECT_EQ(a.shown.find(*secret), std::string::npos) << a.shown;
            }
}

const std::string kStorage = "AT+CPMS=\"SM\",\"ME\",\"MT\"";

// The dialogue steps forward on "OK" lines, one ahead of the command answered. In "pin", four
// commands follow the SIM's request, so four more "OK" lines come, yet the storage command already
// leaves on the second. In "restart", three "OK" lines in one feed give two commands, and the
// third ends the set-up. A PIN or PUK goes out at most once, and an unset one leaves the gateway
// silent.
TEST(GsmDialogue, StartUpDialogues) {
    const Dialogue cases[] = {
        // The "OK" that ends AT+CPIN? comes when the PIN is sent already, and
        // moves on to text mode; each later "OK" answers the command before.
        {"pin",
         kSecrets,
         {{"OK\r\n", {}},
          {"\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n", {"AT+CPIN=1234", "AT+CMGF=1"}},
          {"\r\nOK\r\n", {"AT^SSMSS=1"}},
          {"\r\nOK\r\n", {kStorage}},
          {"\r\nOK\r\n", {}},
          {"\r\nOK\r\n", {}}},
         true},
        // A SIM that is unlocked already still gets text mode and storage.
        {"ready",
         kSecrets,
         {{"OK\r\n", {}},
          {"+CPIN: READY\r\nOK\r\n", {"AT+CMGF=1"}},
          {"OK\r\n", {"AT^SSMSS=1"}},
          {"OK\r\n", {kStorage}},
          {"OK\r\n", {}}},
         true},
        {"puk once",
         kSecrets,
         {{"+CPIN: SIM PUK\r\nOK\r\n", {"AT+CPIN=87654321", "AT+CMGF=1"}},
          {"^SYSSTART\r\n", {"ATE0", "AT+CPIN?"}},
          {"OK\r\n+CPIN: SIM PUK\r\nOK\r\n", {}}},
         false},
        // A refused PIN is not sent again, however often the modem restarts.
        {"refused pin",
         kSecrets,
         {{"OK\r\n", {}},
          {"+CPIN: SIM PIN\r\nOK\r\n", {"AT+CPIN=1234", "AT+CMGF=1"}},
          {"+CME ERROR: 16\r\n", {}},
          {"^SYSSTART\r\n", {"ATE0", "AT+CPIN?"}},
          {"OK\r\n+CPIN: SIM PIN\r\nOK\r\n", {}},
          {"^SYSSTART\r\n", {"ATE0", "AT+CPIN?"}},
          {"OK\r\n+CPIN: SIM PIN\r\nOK\r\n", {}}},
         false},
        {"no pin set", GsmSecrets{"", "", "246810"}, {{"OK\r\n+CPIN: SIM PIN\r\nOK\r\n", {}}}, false},
        {"no puk set", GsmSecrets{"1234", "", "246810"}, {{"OK\r\n+CPIN: SIM PUK\r\nOK\r\n", {}}}, false},
        // A restart in the middle of the set-up begins it again.
        {"restart",
         kSecrets,
         {{"OK\r\n+CPIN: READY\r\nOK\r\n", {"AT+CMGF=1"}},
          {"\r\n^SYSSTART\r\n", {"ATE0", "AT+CPIN?"}},
          {"OK\r\n+CPIN: READY\r\nOK\r\n", {"AT+CMGF=1"}},
          {"OK\r\nOK\r\nOK\r\n", {"AT^SSMSS=1", kStorage}}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GsmDialogue d(c.secrets, GsmTiming{});
        d.start();
        // Taken before the first step, or these two commands would be counted among that step's.
        auto first = d.takeActions();
        EXPECT_EQ(commandsOf(first), (std::vector<std::string>{"ATE0", "AT+CPIN?"}));
        for (const auto& step : c.steps) {
            SCOPED_TRACE(step.modem);
            d.feed(std::string_view(step.modem));
            const auto actions = d.takeActions();
            EXPECT_EQ(commandsOf(actions), step.commands);
            expectNoSecret(actions, c.secrets);
        }
        // No SMS is under way in these cases, so both states must agree.
        EXPECT_EQ(d.ready(), c.readyAtEnd);
        EXPECT_EQ(d.initialized(), c.readyAtEnd);
    }
}

TEST(GsmDialogue, PinIsShownMaskedAndReceivedEchoesAreMasked) {
    GsmDialogue d(kSecrets);
    // The second line plays the modem echoing the PIN command back.
    d.feed(std::string_view("+CPIN: SIM PIN\r\nAT+CPIN=1234\r\n"));
    const auto actions = d.takeActions();
    bool line = false;
    bool command = false;
    for (const auto& a : actions) {
        if (a.kind == GsmAction::Kind::Line && a.shown == "AT+CPIN=***** (PIN)") line = true;
        // Plain assignment lets the last command decide, so the masked PIN command must be the
        // last one queued.
        if (a.kind == GsmAction::Kind::Command) command = a.shown == "AT+CPIN=*****" && a.bytes == "AT+CPIN=1234";
    }
    EXPECT_TRUE(line);
    EXPECT_TRUE(command);
    expectNoSecret(actions, kSecrets);
}

GsmDialogue readyDialogue() {
    GsmDialogue d(kSecrets);
    d.start();
    // The first "OK" answers ATE0, the second ends AT+CPIN? and releases text mode, the third and
    // fourth release the next two commands, and the fifth makes the dialogue ready.
    d.feed(std::string_view("OK\r\n+CPIN: READY\r\nOK\r\nOK\r\nOK\r\nOK\r\n"));
    // Discards the set-up commands so that callers see only their own.
    d.takeActions();
    return d;
}

TEST(GsmDialogue, SmsWaitsForThePromptAndTheAcceptance) {
    GsmDialogue d = readyDialogue();
    ASSERT_TRUE(d.ready());
    // Given without a plus, the number gets one; the refusal test passes it with a plus and
    // expects the same command.
    d.beginSms("491701234567");
    auto actions = d.takeActions();
    EXPECT_EQ(commandsOf(actions), std::vector<std::string>{"AT+CMGS=\"+491701234567\",145"});
    EXPECT_FALSE(d.ready());
    // The prompt has no line end: the blank after ">" frees the sender.
    d.feed(std::string_view("\r\n>"));
    EXPECT_FALSE(d.ready());
    d.feed(std::string_view(" "));
    EXPECT_TRUE(d.ready());
    EXPECT_TRUE(d.promptSeen());
    // The blanks go, then the access code and Ctrl-Z follow: " 00 01 5A" becomes 00015A, 246810
    // and the byte 1A.
    d.sendBody(" 00 01 5A");
    actions = d.takeActions();
    ASSERT_EQ(commandsOf(actions), std::vector<std::string>{std::string("00015A246810\x1A")});
    for (const auto& a : actions)
        if (a.kind == GsmAction::Kind::Command) {
            EXPECT_TRUE(a.raw);
            EXPECT_EQ(a.shown, "00015A******<CTRLZ>");
        }
    expectNoSecret(actions, kSecrets);
    EXPECT_FALSE(d.ready());
    // The acceptance line alone frees the sender, before its "OK" arrives.
    d.feed(std::string_view("\r\n+CMGS: 12\r\n"));
    EXPECT_TRUE(d.ready());
    // During the set-up an "OK" releases the next command; here it must release nothing.
    d.feed(std::string_view("\r\nOK\r\n"));
    EXPECT_TRUE(commandsOf(d.takeActions()).empty());
}

TEST(GsmDialogue, RefusedNumberOrRestartFreesTheSenderWithoutPrompt) {
    const struct {
        const char* modem;
        bool restarted;
    } cases[] = {{"\r\nERROR\r\n", false}, {"\r\n+CMS ERROR: 304\r\n", false}, {"\r\n^SYSSTART\r\n", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modem);
        GsmDialogue d = readyDialogue();
        const auto restarts = d.restarts();
        d.beginSms("+491701234567");
        EXPECT_EQ(commandsOf(d.takeActions()), std::vector<std::string>{"AT+CMGS=\"+491701234567\",145"});
        d.feed(std::string_view(c.modem));
        // ready() is true after a refusal as well as after a prompt, so promptSeen() is what tells
        // them apart.
        EXPECT_FALSE(d.promptSeen());
        EXPECT_EQ(d.restarts() != restarts, c.restarted);
        // Freed at once after a refusal; after a restart once the set-up is through.
        EXPECT_EQ(d.ready(), !c.restarted);
    }
}

TEST(GsmDialogue, OverlongLineIsDroppedAndTheNextLineCounts) {
    GsmDialogue d(kSecrets);
    // Leaves the dialogue one "OK" short of text mode, so AT+CMGF=1 reveals whether an "OK" was
    // counted.
    d.feed(std::string_view("+CPIN: READY\r\n"));
    const std::string junk(5000, 'A');
    d.feed(std::string_view(junk));
    // The limit must hold while the line is still open, not just after its end.
    EXPECT_LE(d.bufferedChars(), GsmDialogue::kMaxLine);
    d.feed(std::string_view("OK\r\n"));  // still part of the overlong line
    EXPECT_TRUE(commandsOf(d.takeActions()).empty());
    d.feed(std::string_view("OK\r\n"));
    EXPECT_EQ(commandsOf(d.takeActions()), std::vector<std::string>{"AT+CMGF=1"});
    EXPECT_EQ(d.overlongLines(), 1u);
    EXPECT_EQ(d.bufferedChars(), 0u);
}

// Three to twenty digits pass, with one leading plus that does not count towards the length. A
// quote or line end in the number would close the quoted text of AT+CMGS and start another
// command.
TEST(GsmDialogue, NumbersThatMayBeDialled) {
    const struct {
        const char* number;
        bool valid;
    } cases[] = {
        {"491701234567", true},
        {"+491701234567", true},
        {"112", true},
        {"12345678901234567890", true},
        {"+12345678901234567890", true},
        {"12", false},
        {"123456789012345678901", false},
        {"", false},
        {"+", false},
        {"++4917", false},
        {"4917\"\r\nATD112", false},
        {"4917;ATD112", false},
        {"49 170", false},
        {"4917+", false},
        {"0x4917", false},
    };
    for (const auto& c : cases) EXPECT_EQ(validGsmNumber(c.number), c.valid) << c.number;
}

TEST(GsmDialogue, AccessCodeIsSixDigits) {
    for (const char* good : {"000000", "246810"}) EXPECT_TRUE(validGsmAccessCode(good));
    // The last two are six characters long, so length alone does not decide.
    for (const char* bad : {"", "12345", "1234567", "12345a", " 12345"}) EXPECT_FALSE(validGsmAccessCode(bad));
}

}  // namespace
}  // namespace quelnet
