#pragma once
// Where a channel's parameter set (rows of `Communication_Param`) comes from.
// The database layer implements it; tests may use a plain map.
#include <map>
#include <string>

namespace quelnet {

class CommParamSource {
public:
    virtual ~CommParamSource() = default;
    // Makes sure the default rows of `driver` exist.
    virtual bool ensureCommParams(const std::string& driver) = 0;
    // The driver's rows (name -> value) for this computer; false when the query failed.
    virtual bool loadCommParams(const std::string& driver, std::map<std::string, std::string>& out) = 0;
};

}  // namespace quelnet
