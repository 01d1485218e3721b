#include "db/schema_tables.h"

#include <cctype>

namespace quelnet {

namespace {

bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

// The next word (a name, possibly in back-quotes) from `pos`; empty at a non-name character.
std::string nextWord(std::string_view text, size_t& pos) {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    if (pos < text.size() && text[pos] == '`') {
        const size_t end = text.find('`', pos + 1);
        if (end == std::string_view::npos) return {};
        std::string word(text.substr(pos + 1, end - pos - 1));
        pos = end + 1;
        return word;
    }
    const size_t start = pos;
    while (pos < text.size() && isNameChar(text[pos])) ++pos;
    return std::string(text.substr(start, pos - start));
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The text without "-- ..." comments.
std::string withoutComments(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, 2, "--") == 0) {
            const size_t end = text.find('\n', i);
            i = end == std::string_view::npos ? text.size() : end;
            continue;
        }
        out += text[i++];
    }
    return out;
}

// Splits the body between the outer parentheses at commas outside parentheses.
std::vector<std::string_view> definitions(std::string_view body) {
    std::vector<std::string_view> out;
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '(') ++depth;
        else if (body[i] == ')') --depth;
        else if (body[i] == ',' && depth == 0) {
            out.push_back(body.substr(start, i - start));
            start = i + 1;
        }
    }
    out.push_back(body.substr(start));
    return out;
}

}  // namespace

std::string lowerName(std::string_view name) {
    std::string out(name);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::vector<SchemaTable> parseSchemaTables(std::string_view rawText, const std::string& file,
                                           const std::vector<SchemaTable>& known) {
    const std::string text = withoutComments(rawText);
    const std::string upperText = upper(text);
    std::vector<SchemaTable> tables;
    auto find = [&](const std::string& name) -> const SchemaTable* {
        for (const std::vector<SchemaTable>* list : {static_cast<const std::vector<SchemaTable>*>(&tables), &known})
            for (const auto& t : *list)
                if (lowerName(t.name) == lowerName(name)) return &t;
        return nullptr;
    };
    for (size_t at = upperText.find("CREATE TABLE"); at != std::string::npos;
         at = upperText.find("CREATE TABLE", at + 12)) {
        size_t pos = at + 12;
        std::string name = nextWord(text, pos);
        if (upper(name) == "IF") {  // IF NOT EXISTS
            nextWord(text, pos);
            nextWord(text, pos);
            name = nextWord(text, pos);
        }
        if (name.empty()) continue;
        SchemaTable table{name, file, {}};
        size_t after = pos;
        const std::string next = nextWord(text, after);
        if (upper(next) == "LIKE") {
            if (const SchemaTable* source = find(nextWord(text, after))) table.columns = source->columns;
            tables.push_back(std::move(table));
            continue;
        }
        const size_t open = text.find('(', pos);
        if (open == std::string::npos) continue;
        int depth = 0;
        size_t close = open;
        for (; close < text.size(); ++close) {
            if (text[close] == '(') ++depth;
            else if (text[close] == ')' && --depth == 0) break;
        }
        for (std::string_view def : definitions(std::string_view(text).substr(open + 1, close - open - 1))) {
            size_t p = 0;
            const std::string word = nextWord(def, p);
            const std::string kind = upper(word);
            if (word.empty() || kind == "PRIMARY" || kind == "KEY" || kind == "UNIQUE" || kind == "INDEX" ||
                kind == "CONSTRAINT" || kind == "FOREIGN" || kind == "FULLTEXT" || kind == "SPATIAL" ||
                kind == "CHECK")
                continue;
            table.columns.push_back(word);
        }
        tables.push_back(std::move(table));
    }
    return tables;
}

std::vector<SchemaTable> gatewaySchemaTables() {
    std::vector<SchemaTable> all;
    for (const auto& f : builtInSchemaFiles()) {
        auto tables = parseSchemaTables(f.text, f.name, all);
        all.insert(all.end(), tables.begin(), tables.end());
    }
    return all;
}

}  // namespace quelnet
