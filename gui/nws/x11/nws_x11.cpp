// The X11 back-end.
#include "../nws_internal.h"

namespace nws {

std::unique_ptr<Backend> MakeX11(std::string& error) {
    error = "not available in this build";
    return nullptr;
}

}  // namespace nws
