#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace hoardline::test_support {

// What another keyring client (secret-tool at `tool`) finds under the service and account attributes alone, or
// nothing when the lookup fails.
inline std::string secret_tool_lookup(std::string_view tool, std::string_view service, std::string_view account) {
    const std::string command = std::string(tool) + " lookup service '" + std::string(service) + "' account '" +
                                std::string(account) + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string out;
    std::array<char, 256> buffer{};
    while (pipe && std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) {
        out += buffer.data();
    }
    return out;
}

} // namespace hoardline::test_support
