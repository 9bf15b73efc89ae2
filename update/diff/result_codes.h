// Result codes of the update service (HRESULT values as signed 32-bit).
#pragma once

#include <cstdint>

namespace DIFF {

constexpr int32_t kOk = 0;
constexpr int32_t kNothingToDo = 1;
constexpr int32_t kRunning = static_cast<int32_t>(0x8000FFFFu);
constexpr int32_t kAborted = static_cast<int32_t>(0x80004004u);
constexpr int32_t kFail = static_cast<int32_t>(0x80004005u);
constexpr int32_t kNotImplemented = static_cast<int32_t>(0x80004001u);
constexpr int32_t kNullPointer = static_cast<int32_t>(0x80004003u);
constexpr int32_t kInvalidArgument = static_cast<int32_t>(0x80070057u);

}  // namespace DIFF
