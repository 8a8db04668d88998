#pragma once
// Client libraries opened when first needed rather than linked, so that a
// program that never talks to a server does not load them (and runs without
// them installed): the PostgreSQL client, libcurl and libsndfile.

#include <dlfcn.h>

#include <string>

namespace tolvrin {

// The library `file`, or nullptr with why in `failure`.
[[nodiscard]] inline void* OpenLibrary(const char* file, std::string& failure)
{
    void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        failure = reason != nullptr ? reason : std::string(file) + " cannot be loaded";
    }
    return library;
}

// Fills the slot with the library's function of that name; false when it has none.
template <typename Function>
[[nodiscard]] bool Find(void* library, const char* name, Function& slot)
{
    slot = reinterpret_cast<Function>(dlsym(library, name));
    return slot != nullptr;
}

}  // namespace tolvrin
