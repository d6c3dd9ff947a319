/*
 * Turns an action's text into its enum value; case matters, so "Junk" means trash.
 */
#include "model/block_list.h"

namespace mail_core::model {

BlockAction block_action_from_text(std::string_view text) {
    if (text == "junk") return BlockAction::junk;
    if (text == "delete") return BlockAction::delete_;
    return BlockAction::trash;
}

}  // namespace mail_core::model
