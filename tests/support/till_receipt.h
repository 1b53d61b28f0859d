#pragma once

#include <QImage>
#include <QString>
#include <utility>
#include <vector>

namespace pellory::test {

// A till receipt of a shop in Estonia, drawn black on white paper: a logo bar, the seller with its registry
// and VAT numbers, the date and time, goods with their prices at the right edge, the total under its label,
// the VAT per rate (as a table under `vat_heading`, or one "Käibemaks <rate>%" line a rate when the heading
// is empty), the whole page turned clockwise by `tilt` degrees.
struct TillReceipt {
    struct Rate {
        QString rate, net, vat, gross;  // "24", "10,00", "2,40", "12,40"
    };
    QString seller;                                  // "Näide Kaubandus OÜ"
    QString vat_number;                              // "EE100200300"
    QString date;                                    // "05.03.2026"
    std::vector<std::pair<QString, QString>> items;  // name and price
    QString total_label;                             // "KOKKU"
    QString total;                                   // "12,40"
    std::vector<Rate> rates;
    QString vat_heading;  // "KM% Neto KM Kokku", or empty
    double tilt = 0;
    int letter_pixels = 26;  // font size in pixels
};
QImage till_receipt(const TillReceipt& receipt);

}  // namespace pellory::test
