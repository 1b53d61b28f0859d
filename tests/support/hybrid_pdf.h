#pragma once

// Small hybrid PDFs for the tests: pages of text in a standard font and files embedded as a real invoice
// PDF carries its structured invoice (in the document's EmbeddedFiles and associated files, or in a
// file-attachment annotation). Written byte by byte, so the tests control every part. Header only.

#include <QString>
#include <QStringList>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace pellory::test {

struct EmbeddedFile {
    std::string name;
    std::string bytes;
};

// Where the files are referenced from.
enum class Attach { NameTree, Annotation, Both };

// Text in a PDF string of the standard fonts' WinAnsi encoding (Latin-1 and the euro sign), escaped.
inline std::string pdf_string(const QString& text) {
    std::string out = "(";
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        char byte = u == 0x20AC ? '\x80' : (u < 256 ? static_cast<char>(u) : '?');
        if (byte == '(' || byte == ')' || byte == '\\') out += '\\';
        out += byte;
    }
    return out + ")";
}

// Writes an A4 PDF whose pages show the given lines (Helvetica 10 pt, 14 pt apart, from the top left; a
// line's columns are separated by a tab and set 200 pt apart) and that embeds `files`.
inline void write_hybrid_pdf(const std::filesystem::path& path, const std::vector<QStringList>& pages,
                             const std::vector<EmbeddedFile>& files, Attach attach = Attach::NameTree) {
    std::vector<std::string> objects;  // object k + 1
    auto add = [&objects](const std::string& body) {
        objects.push_back(body);
        return static_cast<int>(objects.size());
    };
    auto ref = [](int number) { return std::to_string(number) + " 0 R"; };
    const int catalog = add("");
    const int tree = add("");
    const int font = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    std::vector<int> entries;
    for (const EmbeddedFile& file : files) {
        const int stream =
            add("<< /Type /EmbeddedFile /Subtype /text#2Fxml /Length " + std::to_string(file.bytes.size()) +
                " >>\nstream\n" + file.bytes + "\nendstream");
        const QString name = QString::fromStdString(file.name);
        entries.push_back(add("<< /Type /Filespec /F " + pdf_string(name) + " /UF " + pdf_string(name) +
                              " /AFRelationship /Data /EF << /F " + ref(stream) + " >> >>"));
    }
    std::string kids;
    for (size_t p = 0; p < pages.size(); ++p) {
        std::string content = "BT /F1 10 Tf\n";
        for (int line = 0; line < pages[p].size(); ++line) {
            const QStringList columns = pages[p][line].split('\t');
            for (int column = 0; column < columns.size(); ++column)
                content += "1 0 0 1 " + std::to_string(40 + 200 * column) + " " +
                           std::to_string(800 - 14 * line) + " Tm " + pdf_string(columns[column]) + " Tj\n";
        }
        content += "ET";
        const int contents =
            add("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
        std::string annots;
        if (p == 0 && attach != Attach::NameTree)
            for (const int object : entries)
                annots += ref(add("<< /Type /Annot /Subtype /FileAttachment /Rect [10 10 30 30] /FS " +
                                  ref(object) + " >>")) +
                          " ";
        kids +=
            ref(add("<< /Type /Page /Parent " + ref(tree) +
                    " /MediaBox [0 0 595 842] /Resources << /Font << /F1 " + ref(font) + " >> >> /Contents " +
                    ref(contents) + (annots.empty() ? "" : " /Annots [" + annots + "]") + " >>")) +
            " ";
    }
    objects[tree - 1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
    std::string names, af;
    for (size_t k = 0; k < entries.size(); ++k) {
        names += pdf_string(QString::fromStdString(files[k].name)) + " " + ref(entries[k]) + " ";
        af += ref(entries[k]) + " ";
    }
    objects[catalog - 1] = "<< /Type /Catalog /Pages " + ref(tree) +
                           (attach != Attach::Annotation && !entries.empty()
                                ? " /Names << /EmbeddedFiles << /Names [" + names + "] >> >> /AF [" + af + "]"
                                : std::string()) +
                           " >>";

    std::string pdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    for (size_t k = 0; k < objects.size(); ++k) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(k + 1) + " 0 obj\n" + objects[k] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const size_t offset : offsets) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root " + ref(catalog) +
           " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    write_bytes(path, pdf);
}

}  // namespace pellory::test
