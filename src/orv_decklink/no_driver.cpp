// The shipped backend of orv_decklink: built without a device driver, it
// behaves as a system where the driver is not installed (no API version, no
// devices). Binding the driver means replacing this file with one that
// implements orv::decklink::Driver and its classes over the driver's API.
#include "orv_decklink/device.h"

namespace orv::decklink {
namespace {

class NoDriver final : public Driver {
public:
    std::optional<std::u16string> api_version() override { return std::nullopt; }
    std::optional<std::vector<std::shared_ptr<Device>>> devices() override { return std::nullopt; }
};

} // namespace

Driver& driver()
{
    static NoDriver instance;
    return instance;
}

} // namespace orv::decklink
