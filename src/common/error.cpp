#include "common/error.hpp"

namespace hoardline {

std::vector<std::string> Error::chain() const {
    std::vector<std::string> out;
    for (const Error* e = this; e != nullptr; e = e->cause()) {
        out.push_back(e->message());
    }
    return out;
}

std::string Error::full_text() const {
    std::string out;
    for (const Error* e = this; e != nullptr; e = e->cause()) {
        if (!out.empty()) {
            out += ": ";
        }
        out += e->message();
    }
    return out;
}

} // namespace hoardline
