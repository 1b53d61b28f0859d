#pragma once

// Field rules for recognised text: the money amounts in a text, and one record built from the text of a
// receipt, card slip or invoice (Estonian and English wording).

#include <QString>
#include <QStringList>

#include "core/models.h"

namespace pellory {

// An amount with exactly two decimals after a point or comma, thousands optionally grouped by spaces or
// commas, not part of a longer digit run.
inline constexpr const char* AMOUNT = R"((?<![\d])(?:\d{1,3}(?:[ ,]\d{3})+|\d+)[.,]\d{2}(?!\d))";

// The amounts of a text in text order, each as the two-place text of `money` ("24.50"). A match that is no
// amount (such as 1,234,56) raises the amount error of `money`.
QStringList amounts(const QString& text);

// One new record from recognised text (or a PDF page's text layer). `last_name` is the user's last name
// (may be empty); it becomes the name evidence when the text holds it as a whole word. Raises the amount
// error when an amount-like match is not an amount.
//
// `second_reading` is another recognition of the same page (may be empty): the seller, merchant, invoice
// number, date, total and VAT that the text itself does not yield are taken from it.
Receipt extract_text(const QString& text, const QString& last_name = {}, const QString& second_reading = {});

}  // namespace pellory
