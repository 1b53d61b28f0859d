#include "ui/setup_page.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "core/platform_support.h"
#include "reading/costs.h"
#include "ui/widgets.h"

namespace pellory {

// Builds the visible lines and the tooltip together, so both describe the same inspection. The
// cost follows from the model and the region sizes; the provider merely selects which price date
// the tooltip names.
EstimateView estimate_view(const FolderInspection& inspection, const QString& model,
                           const QString& provider) {
    QStringList lines;
    // There is one size for each region, so the length of that list serves as the region count.
    lines << QStringLiteral("%1 new file(s) · %2 page(s) · %3 receipt region(s)")
                 .arg(inspection.files)
                 .arg(inspection.pages)
                 .arg(inspection.sizes.size());
    if (inspection.bank_files)
        lines << QStringLiteral("%1 bank statement file(s) · %2 page(s) read locally · $0 API cost")
                     .arg(inspection.bank_files)
                     .arg(inspection.bank_pages);
    if (!inspection.errors.isEmpty())
        lines << QStringLiteral("Incomplete estimate: %1 file/folder(s) could not be inspected.")
                     .arg(inspection.errors.size());
    // No value means that there is no price for this model, which is different from a cost of
    // zero. The two cases get different lines below, and the tooltip leaves out its ceiling when
    // the price is unknown.
    const std::optional<CostEstimate> cost = estimate_cost(model, inspection.sizes);
    if (!cost) {
        lines << QStringLiteral(
            "Price unavailable for this saved model. Choose a listed model for an estimate.");
    } else if (cost->calls == 0) {
        // With no calls to make, a price range would be misleading, so a plain zero is shown.
        lines << QStringLiteral("No new readable files to send. Estimated additional cost: $0.00 USD.");
    } else {
        lines << QStringLiteral("Estimated AI cost: ") + usd(cost->low) + QStringLiteral(" – ") +
                     usd(cost->high);
        lines << QStringLiteral("Approximate range; difficult pages and repeat reads can cost more.");
    }
    if (inspection.skipped)
        lines << QStringLiteral("%1 already read / identical file(s) excluded.").arg(inspection.skipped);

    QString tooltip =
        QStringLiteral(
            "Calculated locally from detected regions, one image view for Claude or two for OpenAI, "
            "and an approximate text allowance. Bank statements are screened locally and excluded. The "
            "range assumes 500–6,000 output tokens per receipt region, including reasoning. It is not "
            "a spending limit. Standard USD prices checked ") +
        QString::fromLatin1(provider == QStringLiteral("Claude") ? CLAUDE_PRICING_DATE : PRICING_DATE) +
        QStringLiteral(". Refresh after adding or changing files.");
    if (cost) {
        // The number is formatted in English whatever the system's locale, to match the English
        // text around it: 6000 would read "6,000".
        QLocale english(QLocale::English);
        tooltip += QStringLiteral("\nAt the ") + english.toString(MAX_OUTPUT_TOKENS) +
                   QStringLiteral(" output-token limit per request: about ") + usd(cost->ceiling) +
                   QStringLiteral(", before retries.");
    }
    if (!inspection.errors.isEmpty())
        tooltip += QStringLiteral("\nCould not inspect: ") + inspection.errors.join(QStringLiteral(", "));
    return {lines.join('\n'), tooltip};
}

// Chooses the closing message of a run. Whether anything was received is decided first, then a
// stop takes precedence over errors. The warning title is set separately, so errors are still
// announced after a stop: 3 records, a stop and one error give the "Reading stopped" status
// together with "Some receipts need attention".
ReadOutcome read_outcome(int received, bool stopped, const QStringList& errors) {
    ReadOutcome outcome;
    const bool failed = !errors.isEmpty();
    if (received > 0) {
        // Set only when there is something new to look at; in the other cases it keeps its
        // default.
        outcome.to_review = true;
        if (stopped)
            outcome.status = QStringLiteral("Reading stopped. Completed receipts are saved for review.");
        else if (failed)
            outcome.status =
                QStringLiteral("Some files could not be read. Completed receipts are saved for review.");
        else
            outcome.status = QStringLiteral(
                "Reading finished. Check each purchase and confirm its details. Your work is saved.");
    } else if (stopped) {
        outcome.status = QStringLiteral("Reading stopped. No new receipts were processed.");
    } else if (failed) {
        outcome.status =
            QStringLiteral("No new receipts were processed. Check the error below, then try reading again.");
    } else {
        outcome.status =
            QStringLiteral("No receipt items were found. Check the input files or add another file.");
    }
    // Without errors the title stays empty, even if nothing was received.
    if (failed)
        outcome.warning_title = received > 0 ? QStringLiteral("Some receipts need attention")
                                             : QStringLiteral("No receipts processed");
    return outcome;
}

QString errors_text(const QStringList& errors) {
    // The limit applies to the joined text, so a long list is cut at 5000 characters, possibly in
    // the middle of an error.
    return errors.join(QStringLiteral("\n\n")).left(5000);
}

SetupPage::SetupPage(QWidget* parent) : QWidget(parent) {
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(8, 22, 8, 12);
    page->addWidget(label(QStringLiteral("Prepare your refund"), QStringLiteral("heading")));
    page->addWidget(
        label(QStringLiteral("Add your details once. Read the input folder, check the results, then "
                             "create matching Excel and PDF files."),
              QStringLiteral("muted")));

    auto* columns = new QHBoxLayout;
    page->addLayout(columns);

    // Left column: the claimant's details.
    auto* details = new QGroupBox(QStringLiteral("Your details"));
    auto* form = new QFormLayout(details);
    struct Row {
        const char* label;
        const char* key;
        const char* placeholder;
    };
    const Row rows[] = {{"Country for filenames", "country", "USA"},
                        {"Last name for filenames", "last_name", "Last name"},
                        {"Applicant name (A11)", "applicant", "Full name"},
                        {"Refund receiver (A13)", "receiver", "Account holder name"},
                        {"Diplomatic / service card (D11)", "service_card", "Card number"},
                        {"Bank details (A17)", "bank", "Bank name, address, SWIFT and IBAN"}};
    for (const Row& row : rows) {
        auto* field = new QLineEdit;
        field->setPlaceholderText(QString::fromUtf8(row.placeholder));
        field->setObjectName(QString::fromUtf8(row.key));
        profile_fields.insert(QString::fromUtf8(row.key), field);
        form->addRow(QString::fromUtf8(row.label), field);
    }
    form->addRow(
        label(QStringLiteral("Your form details are saved on this computer."), QStringLiteral("muted")));
    auto* left = new QVBoxLayout;
    left->addWidget(details);
    left->addStretch(1);
    columns->addLayout(left, 1);

    // Right column: the folder and how to read it.
    auto* right = new QVBoxLayout;
    auto* folder_box = new QGroupBox(QStringLiteral("Receipt folder"));
    auto* folder = new QVBoxLayout(folder_box);
    folder_label = label(QString(), QStringLiteral("muted"));
    folder_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    folder->addWidget(folder_label);
    folder->addWidget(
        label(QStringLiteral("Choose the folder containing your receipts. Pellory creates an output "
                             "folder inside it for the Excel and PDF files.")));
    auto* folder_buttons = new QHBoxLayout;
    choose_folder_button = button(QStringLiteral("Choose folder"), {});
    open_folder_button = button(QStringLiteral("Open input folder"), {});
    folder_buttons->addWidget(choose_folder_button);
    folder_buttons->addWidget(open_folder_button);
    folder_buttons->addStretch(1);
    folder->addLayout(folder_buttons);
    right->addWidget(folder_box);

    auto* reading_box = new QGroupBox(QStringLiteral("How to read receipts"));
    auto* reading = new QFormLayout(reading_box);
    reading_form = reading;
    mode = new QComboBox;
    for (int i = 0; i < MODE_LABELS.size(); ++i)
        mode->addItem(MODE_LABELS[i], to_text(MODES[i]));
    reading->addRow(QStringLiteral("Reading mode"), mode);
    key_label = new QLabel(QStringLiteral("OpenAI key"));
    key_field = new QLineEdit;
    key_field->setEchoMode(QLineEdit::Password);
    key_field->setObjectName(QStringLiteral("key"));
    reading->addRow(key_label, key_field);
    workspace_label = new QLabel(QStringLiteral("Workspace ID"));
    workspace = new QLineEdit;
    workspace->setPlaceholderText(QStringLiteral("Only if required by your Claude key"));
    workspace->setToolTip(QStringLiteral(
        "For a key that works in multiple workspaces, copy its Workspace ID from Claude Console > Settings > "
        "Workspaces. Leave blank for a key created for one workspace."));
    reading->addRow(workspace_label, workspace);
    key_hint = label(QStringLiteral("Remembered with ") + QString::fromLatin1(KEY_STORAGE_DESCRIPTION) +
                         QStringLiteral(". Clear the field to remove the saved key."),
                     QStringLiteral("muted"));
    reading->addRow(key_hint);
    model_label = new QLabel(QStringLiteral("Model"));
    model = new QComboBox;
    reading->addRow(model_label, model);
    mode_note = label(QString(), QStringLiteral("notice"));
    reading->addRow(mode_note);
    estimate_label = label(QString(), QStringLiteral("muted"));
    estimate_label->setTextFormat(Qt::PlainText);
    reading->addRow(estimate_label);
    estimate_button = button(QStringLiteral("Refresh cost estimate"), {});
    reading->addRow(estimate_button);
    right->addWidget(reading_box);
    right->addStretch(1);
    columns->addLayout(right, 1);

    auto* actions = new QHBoxLayout;
    read_button = button(QStringLiteral("Read input folder"), {}, true);
    add_button = button(QStringLiteral("Add files from computer"), {});
    photo_button = button(QStringLiteral("Take photo"), {});
    review_button = button(QStringLiteral("Review purchases →"), {});
    actions->addWidget(read_button);
    actions->addWidget(add_button);
    actions->addWidget(photo_button);
    actions->addStretch(1);
    actions->addWidget(review_button);
    page->addLayout(actions);
    page->addWidget(
        label(QStringLiteral("Supported: PDF, JPG, PNG, HEIC, TIFF, WebP, BMP and GIF. Photos can "
                             "contain multiple receipts. Original files are kept."),
              QStringLiteral("muted")));
    page->addStretch(1);
}

}  // namespace pellory
