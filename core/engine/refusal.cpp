/*
 * Maps each Refusal code to the fixed text a refused requester is answered with. Every text is a
 * string literal, so the returned view stays valid for the whole program and can be copied into an
 * answer at any time.
 */
#include "core/engine/refusal.hpp"

namespace harlune {

std::string_view refusal_text(Refusal code) {
    switch (code) {
        case Refusal::UnknownPlayer:
            return "unknown player id";
        case Refusal::NoOpenOrder:
            return "no such open order";
        case Refusal::NothingToDo:
            return "nothing to do at a legal size";
        case Refusal::NotYourOrder:
            return "not your order";
        case Refusal::OwnOrder:
            return "you cannot fill your own order";
        case Refusal::InvalidAsset:
            return "invalid asset";
        case Refusal::FactTooLong:
            return "fact too long";
    }
    return "unknown refusal";  // not reachable for the seven codes above
}

}  // namespace harlune
