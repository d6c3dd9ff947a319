// Attachment files moved between the mail store and the user's disk: a copy of
// a received attachment to open (never run in place: it goes into a folder of
// its own, marked with where it came from, and file types that run code are
// refused), a copy saved where the user chose, and a file pasted into the
// composer, kept under the data directory's `pasted` folder. The operations are
// declared in engine/api/messages.h.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "engine/api/messages.h"
#include "result.h"
#include "runtime/runtime.h"

namespace mail_core::engine {

class Engine;

// Whether a sanitised file name is of a type that runs code when opened (the
// lower-cased text after the last dot, or the whole name).
bool is_refused_attachment_type(std::string_view sanitized_name);

}  // namespace mail_core::engine
