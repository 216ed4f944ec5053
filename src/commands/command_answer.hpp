#pragma once

#include "common/error.hpp"
#include "common/json_parser.hpp"

#include <utility>

namespace hoardline {

// A handler's value turned into its JSON answer, or its error passed on unchanged.
template <typename T, typename ToJson> Result<JsonValue> answer(Result<T>&& result, ToJson&& to_json) {
    if (!result) {
        return fail(std::move(result.error()));
    }
    return JsonValue(to_json(*result));
}

// A command that answers null when it succeeds.
inline Result<JsonValue> answer_null(Status&& status) {
    if (!status) {
        return fail(std::move(status.error()));
    }
    return JsonValue(nullptr);
}

} // namespace hoardline
