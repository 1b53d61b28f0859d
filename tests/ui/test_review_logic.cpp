/*
 * Checks the text evidence_found gives for a purchase's card evidence. A bare masked number comes
 * back behind a fixed prefix, while masked digits behind a customer or loyalty card label, and
 * empty evidence, give an empty string.
 */
#include <gtest/gtest.h>

#include "core/models.h"
#include "ui/review_logic.h"

namespace pellory {
namespace {

TEST(ReviewLogic, OnlyPaymentCardsAreShownAsCardInformation) {
    struct Case {
        const char* card;
        const char* shown;
    };
    const Case cases[] = {{"**** **** **** 6565", "Card information found: **** **** **** 6565"},
                          {"Kliendikaart ****2160", ""},
                          {"Loyalty card ****4221", ""},
                          {"", ""}};
    for (const Case& c : cases) {
        Receipt r;
        r.kind = Kind::Purchase;
        r.card_evidence = QString::fromUtf8(c.card);
        EXPECT_EQ(evidence_found(r), QString::fromUtf8(c.shown)) << c.card;
    }
}

}  // namespace
}  // namespace pellory
