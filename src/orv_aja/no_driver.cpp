// The shipped backend of orv_aja: built without a card driver, it finds no
// card. Binding a card driver means replacing this file with one that
// implements orv::aja::Driver and Card over the driver's own interface.
#include "orv_aja/card.h"

namespace orv::aja {
namespace {

class NoDriver final : public Driver {
public:
    std::string version() override { return "none (built without a card driver)"; }
    std::unique_ptr<Card> open(int32_t) override { return nullptr; }
};

} // namespace

Driver& driver()
{
    static NoDriver instance;
    return instance;
}

} // namespace orv::aja
