/*
 * Turns a message number and printf-style arguments into text. formatMessage looks the number up
 * in a constant table by binary search and hands the found text as the format string to vformat,
 * which format also uses for a caller's own format. An unknown number gives an empty string rather
 * than an error. The table is constant, so the functions share no mutable state.
 */
#include "base/messages.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace quelnet {
namespace {

// One table row. The text doubles as a printf format, so its conversions fix which arguments a
// caller must pass: 8109 takes a string and an int, 7083 none. A changed conversion therefore has
// to be matched in each call that uses the number.
struct Message {
    int number;
    // Points to a string literal, so it is null-terminated and stays valid for the whole run.
    // Widths such as %12s count bytes, so an umlaut in UTF-8 takes two places.
    const char* text;
};

// Sorted by number.
constexpr Message kMessages[] = {
    {5000, "Fehler: LON-ID ist NULL"},
    {5001, " - nicht gefunden oder die Datei ist schreib geschützt."},
    {7002, "Fehler beim öffnen der COM%s Schnittstelle."},
    {7003, "Fehler beim lesen der COM%s Schnittstelle"},
    {7004, "Quelnet wurde von COM %d  Schnittstelle getrennt."},
    {7005, "Fehler: Frame Counter ist falsch."},
    {7007, "Das Telegramm war von unbekannter Tür  IP:%s. Telegramm verworfen."},
    {7008, "COM%d ist mit %s verbunden."},
    {7014, "Keine Verbindung zur LON PC-Karte."},
    {7016, "Fehler: Checksumme nicht korekt."},
    {7017, "VLS  für LON Kommunikation ist geschlossen."},
    {7018, "VLS für LON Kommunikation ist gestartet."},
    {7019, "%s Datenbank getrennt."},
    {7038, "An :"},
    {7039, "Von:"},
    {7041, " Tlg:"},
    {7042, "Ausweise    "},
    {7043, "Adresse"},
    {7044, "Status ?"},
    {7045, "HBQ Status ?"},
    {7046, "Feiertage   "},
    {7047, "Parameter ?"},
    {7049, "Parameter   "},
    {7050, "NACK        "},
    {7051, "Historien   "},
    {7052, "ACK         "},
    {7053, "Tagesplan"},
    {7054, "LON-ID      "},
    {7055, "Uhr         "},
    {7056, "Zeitzonen   "},
    {7057, "Befehl      "},
    {7058, "Status      "},
    {7059, "Status HBQ  "},
    {7060, "Netz Adr.   "},
    {7061, "Unbekannt"},
    {7062, "Param. sperren"},
    {7063, "Ferien      "},
    {7064, "Kartencode  "},
    {7065, "Löschen     "},
    {7066, "Ausweisdaten"},
    {7067, "Sondertage  "},
    {7068, "Tagespläne  "},
    {7069, "Wochenpläne "},
    {7072, "VLS für LON Kommunikation ist Initialisiert."},
    {7073, " - Fehler beim Empfang."},
    {7074, "VLS Initialisierung ist fehlgeschlagen.Trennen Sie die Verbindung dann überprüfen Sie die LonWorks Komponenten und starten Sie die Verbindung noch ein mal. "},
    {7075, "RS232 Adapter"},
    {7076, "LON Gateway"},
    {7079, "Fehler beim öffnen der COM%s Schnittstelle.\n\tÜberprüfen Sie  ob der Port COM%s vorhanden ist."},
    {7080, "Fehler beim öffnen der COM%s Schnittstelle.\nDie Serielle Schnittstelle ist bereits durch einen anderen Programm geöffnet."},
    {7081, "Verbinde eine Tür : Türadresse = %05d; NET_ID = %s:%d; DN = %d; CPU_ID =%s; "},
    {7082, "Trenne eine Tür : Türadresse = %05d; NET ID = %s:%d;  SUB ID =%d; CPU ID = %s;"},
    {7083, "Türen wurden getrennt."},
    {7084, "Türzeitplan "},
    {7085, "Historie    "},
    {7086, "Türprogramm "},
    {7087, "Betriebsdaten  "},
    {7088, "Sende Thread wurde gestartet."},
    {7089, "Sende Thread wurde beendet."},
    {7122, "LAN Kommunikation ist gestartet."},
    {7123, "UDP Kanal am PORT:%d ist aktiv."},
    {7124, "Database server reconnected."},
    {7125, "Database server is disconnected."},
    {7126, "LAN Kommunikation ist beendet."},
    {8094, "Datenbankserver ist verbunden. (DSN= %s; Qor-Datenbank=%s) "},
    {8095, "Datenbanversion ist falsch. (soll= V %s ist= V %s)"},
    {8097, "Verbindung hergestellt."},
    {8098, "Verbindung getrennt."},
    {8100, "%19s:%5d Tlg: XPort gefunden MAC:%s %s"},
    {8101, "%19s:%5d Tlg: add XPort MAC:%s %s"},
    {8102, "%19s:%5d Tlg: Param.      %s"},
    {8103, "%19s:%5d Tlg: nicht gefunden "},
    {8104, "%19s:%5d Tlg: %12s %s"},
    {8106, "%19s:%5d %12s %s"},
    {8108, "%19s Tlg: überspringe"},
    // No text of its own in the message table it comes from: the destination and the error code.
    {8109, "%19s Tlg: Fehler:%d"},
    {8110, "%19s Tlg:%12s Port:0x%X family:0x%X %s"},
    {8111, "Quelnet SERVICE_PAUSED"},
    {8112, "Quelnet SERVICE_CONTINUED"},
    {8114, "Quelnet Service wurde beendet."},
    {8115, "Fehler beim laden der %s Kommunikations Parameter aus einer Datenbank."},
    {8116, "Quelnet Service wurde gestartet."},
    {8117, "Suche XPorts"},
    {8118, "neue IP-Adresse"},
    {8119, "hole Param."},
    {8120, "sende Param."},
    {8121, "sende Ping"},
    {9006, "LDV Schnittstelle kann nicht geöffnet werden. OpenLDV Schnittstelle muss zuerst instaliert werden."},
    {9007, "LDV Schnittstelle V%s wurde geladen."},
    {9008, "Feiertag"},
    {9009, "Tagesplan   "},
    {9010, "Wochenplan  "},
    {9011, "Param. Ende "},
    {9012, "RW87 Status "},
    {9013, "RW87 Befehl "},
    {9014, "RW41 Status "},
    {9015, "Keine Tür zugeordnet."},
    {9016, "Alle Schaltuhrpläne geladen."},
    {9017, "An :%05d Entrigeln duch Schaltuhr."},
    {9018, "An :%05d Verriegeln durch Schaltuhr."},
    {9020, "Alle Schaltuhrpläne werden je %d Sekunden geladen."},
    {9021, "Alle Gerätpläne werden je %d Sekunden geladen."},
    {9022, "Die Quelnet Schaltuhr ist Aus."},
    {9023, "Alle Gerätpläne werden je %d Sekunden kontrolliert."},
    {9025, "RW87 Status Verwaltung für LON Schnittstelle je %d Sekunden."},
    {9026, "RW87 Status Verwaltung für LON ist ausgeschaltet. "},
    {9027, "RW87 Status Verwaltung für LAN Schnittstelle je %d Sekunden."},
    {9028, "RW87 Status Verwaltung für LAN ist ausgeschaltet. "},
    {9030, "Empfangs Thread für GSM wurde gestartet."},
    {9031, "Empfangs Thread für RS232 wurde gestartet."},
    {9032, "Speicherort der Kurznachrichten waehlen."},
    {9033, " GSM in Textmode umgeschaltet."},
    {9036, "Legt den Speicherort fuer eingehende Kurznachrichten fest."},
    {9037, "GSM Identifikation? "},
    {9038, "GSM Echo (an/aus)= %d"},
    {9040, "GSM kann nicht identifiziert werden!!!"},
    {9041, "GSM Read Thread ist beendet."},
    {9042, "RS232 Read Thread ist beendet."},
    {9043, "GSM wurde von COM %d  Schnittstelle getrennt."},
    {9044, "GSM identifiziert."},
    {9045, "%17s:%5d Tlg: %12s "},
    {9046, "%17s:%5d Tlg: %12s"},
    {9049, "UDP Broadcast Kanal am PORT:%d ist aktiv."},
    {9050, "Polling UID"},
    {9051, "UID"},
    {9053, "Konfiguration"},
    {9055, "Safe HBQ Telegram"},
    {9056, "Data:"},
    {9057, "Firmware Update"},
    {9059, "Logic Skript"},
    {9061, "Status"},
    {9062, "Freigabe als Mittenleser"},
    {9063, "Freigabe in Einlassrichtung."},
    {9064, "Freigabe in Auslassrichtung"},
    {9065, "Dauerfreigabe in Einlassrichtung aktivieren"},
    {9066, "Dauerfreigabe in Auslassrichtung aktivieren"},
    {9067, "Freischalten aktivieren"},
    {9068, "Blockieren aktivieren."},
    {9069, "Datenbankserver ist verbunden. (Ohne DSN; Qor-Datenbank=%s; DB-Server=%s) "},
};

}  // namespace

// The returned view points into the table, so nothing is copied. An empty view means that the
// number is unknown.
std::string_view messageText(int number) {
    const auto* end = std::end(kMessages);
    // Finds the first row whose number is not below the wanted one. For 7006 that is 7007, for 1
    // it is 5000, and above 9069 it is end.
    const auto* it = std::lower_bound(std::begin(kMessages), end, number,
                                      [](const Message& m, int n) { return m.number < n; });
    // The end test has to come first, since end must not be dereferenced; the comparison then
    // rejects a neighbour such as 7007 for 7006.
    return it != end && it->number == number ? it->text : std::string_view();
}

// Formats in two passes: the first only measures, the second writes into a string of the right
// size, so there is no fixed buffer length. The argument types must match fmt, which nothing
// checks at run time. On return args is used up, and the caller may only end it.
std::string vformat(const char* fmt, va_list args) {
    va_list copy;
    // A va_list can be walked only once, so the measuring pass gets a copy and args stays fresh
    // for the writing pass.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    // Negative means a formatting error, 0 an empty text; both give an empty string.
    if (n <= 0) return {};
    // vsnprintf also writes a null character: "GSM Echo (an/aus)= %d" with 1 measures 20, so 21
    // bytes are needed.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), fmt, args);
    out.resize(static_cast<size_t>(n));
    return out;
}

// Only opens and closes the argument list round vformat. Pass C strings, not std::string, for %s.
std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string out = vformat(fmt, args);
    va_end(args);
    return out;
}

std::string formatMessage(int number, ...) {
    const std::string_view text = messageText(number);
    if (text.empty()) return {};
    va_list args;
    va_start(args, number);
    // A string_view need not be null-terminated, but this one spans a whole literal, so data()
    // serves as a format. A view cut from a longer text would let vformat read past its end.
    std::string out = vformat(text.data(), args);
    va_end(args);
    return out;
}

}  // namespace quelnet
