/*
 * Maps a 16-bit item data type word to a fixed name through one switch; a word without a case of
 * its own falls to the default and yields "UNKNOWN".
 */
#include "notes/ItemTypes.h"

#include "plat/codes.h"

std::string itemTypeName(std::uint16_t dataType) {
    switch (dataType) {
        case plat::type::kRichText: return "RICH_TEXT";
        case plat::type::kNumber: return "NUMBER";
        case plat::type::kNumberList: return "NUMBER_LIST";
        case plat::type::kTime: return "DATE_TIME";
        case plat::type::kTimeList: return "DATE_TIME_LIST";
        case plat::type::kText: return "TEXT";
        case plat::type::kTextList: return "TEXT_LIST";
        case plat::type::kRfc822Text: return "RFC822_TEXT";
        default: return "UNKNOWN";
    }
}
