/*
 * Builds the user guide as one HTML string. A fixed template holds the prose and marks the
 * variable parts with names in braces; help_html() copies it and replaces those names with the
 * price tables, model names, key storage, version, platform and settings location. The two helpers
 * that describe the platform are chosen at compile time, while the rates come from the same tables
 * on each call. Inserted text goes in as HTML, so whatever produces it must escape it first.
 */
#include "ui/help_content.h"

#include "core/platform_support.h"
#include "core/version.h"
#include "reading/costs.h"

namespace pellory {

// The raw string ends only at its own closing delimiter, so the quotes around link targets need no
// escapes. Each name in braces needs a matching replace() in help_html(); one without it would be
// shown to the user as it stands. {rates} stands outside a paragraph because its replacement
// brings its own paragraphs and lists, while {saved_settings} sits inside one and must stay inline
// text. Figures written into the prose, such as 17 purchases to a packet or 500 to 6,000 output
// tokens, are not filled in from code, so they must be edited here when the behaviour changes.
const char* const HELP_HTML = R"html(
<h2>Using Pellory</h2>
<ol>
<li>On the first tab, enter your details: country, last name, applicant, service card, receiver and bank. They are
remembered on this computer and written into every form.</li>
<li>Choose the <b>receipt folder</b> that holds your receipts, card slips and bank statements. Pellory creates an
<b>output</b> folder inside it for the finished files. Your original files stay where they are and are never
changed.</li>
<li>Choose the <b>Reading mode</b>: <b>Text recognition</b> reads on this computer at no cost; <b>AI &middot;
OpenAI</b> and <b>AI &middot; Claude</b> read with an AI model using your own API key (see below). Pick the model,
paste the key, check the cost estimate, then press <b>Read input folder</b>. <b>Add files from computer</b> and
<b>Take photo</b> add single documents.</li>
<li>On <b>Review purchases</b>, check each purchase's fields against its image on the left and the matched payment
evidence on the right. Change a match with the payment-evidence dropdown, and correct what a document is with the
item-type buttons.</li>
<li>To choose another card slip or bank transaction, browse the enlarged right preview: use the arrows, the mouse
wheel or the Up and Down keys, or search the text already read (merchant, date, amount, file name). Press
<b>Select this card slip</b> or <b>Select this transaction</b> to use it, or <b>Cancel</b>, &times; or Esc to keep
the current match.</li>
<li>Card slips and transactions already paired with another purchase are hidden from the list. Amounts are taken
to be in euros unless a bank statement says otherwise.</li>
<li>To undo a match, press &times; on the matched evidence; the purchase then asks for evidence again.</li>
<li>Click a spot on an image to magnify it in a zoom callout. Callouts can be moved, stay open while you edit the
fields, and close with Esc or a click on the background.</li>
<li>Under each preview, the image tools <b>Rotate</b>, <b>Split / crop</b>, <b>Read text</b>, <b>Attach a page</b>
and <b>View all pages</b> act on that side's document. <b>Split / crop</b> moves, reshapes, removes or adds the
outlines of receipts on a photographed page.</li>
<li>Choose <b>No card receipt needed</b> when the invoice already shows your name or card details, or <b>Use
without a card receipt</b> when the slip is missing and the purchase should be included anyway.</li>
<li>A consolidated invoice that covers several deliveries counts as one purchase, with the invoice total and the
invoice date or the end of its period. <b>Confirm and next</b> confirms the purchase and moves to the next one that
needs review; <b>Ignore item</b> leaves it out and moves on in the same order.</li>
<li>On <b>Create files</b>, review and approve the redactions of every bank statement page that serves as evidence,
then press <b>Create output files</b>.</li>
</ol>
<p>Purchases are grouped by month and sorted by date, at most 17 to a packet. The blue purchase number on each
Invoices PDF page, repeated on its continuation pages, matches one row of the form. The refund period comes from
the invoice month. Files of earlier exports are kept.</p>

<h2>Review and regenerate completed files</h2>
<p>After creating files you can go <b>Back to review</b>, change purchases and press <b>Regenerate output
files</b>. The main button numbers each month's packets from 1; an existing file of the same name is kept as a
backup named <i>_old1</i>, <i>_old2</i>, &hellip; (for example <i>EE-Tamm-VAT-MARCH2026-VAT-Form1_old1.xlsx</i>).</p>
<p>Under <b>Completed packets</b>, <b>View output files</b> shows a packet's files, and <b>Review / regenerate</b>
opens the packet in a separate window. Regenerating there replaces only that packet, under its exact name, keeps
its month and the limit of 17 purchases, and backs up each file with its own first free suffix. Edits in the packet
window are saved when you close it and resumed when you open it again. The snapshots behind this live in the hidden
<i>.pellory</i> folder and survive <b>Start over</b>. Packets made before snapshots existed are recovered from
their files; masks burnt into bank pages cannot be removed. Recovery and regeneration use no API tokens.</p>

<h2>Bank statements</h2>
<p>Bank statements are always read on this computer, in every reading mode: text recognition for images and
scans, the native text for text PDFs. They are never sent to an AI provider. Statements can be PDF, JPG, PNG, HEIC,
TIFF, WebP, BMP or GIF files.</p>
<p>If a statement was read as something else, set its item type and correct it with <b>Statement details and
redactions</b>. To make sure files are read locally as statements, choose the file filter <b>Bank statements (local
text recognition)</b> when adding them.</p>
<p>Card slips are matched before bank transactions, and one transaction serves one purchase. Amounts in US dollars
are compared through the European Central Bank's USD-per-EUR reference rate of the purchase (or booking) date, or
the last rate published before it. Only dates are sent to the ECB, and rates are always optional.</p>
<p>Before files are created, each packet's bank pages are reviewed for redaction. Nothing is redacted
automatically. Rows used by this packet carry blue numbers; rows used by other forms carry light-blue
<i>form.purchase</i> labels. Use <b>Add redaction</b>, <b>Undo last added redaction</b> and <b>Show manual
redactions</b>, then <b>Approve this page</b>. Masks added in this review apply to that packet only; masks drawn in
Statement details apply to every packet.</p>
<p>The BankStatement PDF is named like its form and Invoices PDF and contains only newly rendered pixels, so
nothing hidden under a mask remains in it.</p>

<h2>Getting an OpenAI API key</h2>
<ol>
<li>Sign in at <a href="https://platform.openai.com/login">platform.openai.com</a>.</li>
<li>Open the <a href="https://platform.openai.com/api-keys">API keys</a> page.</li>
<li>Create a new secret key and name it Pellory.</li>
<li>Copy the key and paste it into <b>OpenAI key</b> on the first tab.</li>
<li>Add a payment method or credits under <a href="https://platform.openai.com/settings/organization/billing/overview">Billing</a>.</li>
</ol>
<p>The key is remembered with {key_storage}. Clear the field to remove it. OpenAI's
<a href="https://platform.openai.com/docs/quickstart">getting-started guide</a> explains keys and billing in more
detail.</p>

<h2>Getting a Claude API key</h2>
<ol>
<li>Sign in at <a href="https://console.anthropic.com/">Claude Console</a> and open
<a href="https://console.anthropic.com/settings/keys">API keys</a>; create a key named Pellory.</li>
<li>Paste the key into <b>Claude key</b> on the first tab.</li>
<li>The key is saved with {key_storage}; clear the field to remove it.</li>
<li>If the key works in several workspaces, copy its <b>Workspace ID</b> from Claude Console &gt; Settings &gt;
Workspaces into the Workspace ID field. Leave it blank for a key created for one workspace.</li>
<li>Add credits under <a href="https://console.anthropic.com/settings/billing">Billing</a>.</li>
</ol>
<p>Anthropic's <a href="https://docs.anthropic.com/en/api/getting-started">key guide</a> has more. The Claude
models offered are {claude_models}. A failed request is reported as it is: Pellory never falls back to another
provider or to local reading.</p>

<h2>Estimates and actual usage</h2>
<p>The estimate inspects the receipt folder on this computer. It leaves out bank statements, files already read,
copies of the same file, the output folder and the images Pellory saved itself. For each receipt region it counts
the image (one view for Claude, two for OpenAI), an allowance for the instructions and 500 to 6,000 output tokens,
which gives a range.</p>
<p>The last tab shows the tokens and cost recorded for this folder since the last <b>Start over</b>. Costs are
calculated from the stored rates in US dollars per million tokens (input / cached input / output):</p>
{rates}
<p>Claude cache writes are charged at 1.25 times the input rate for five-minute writes and 2 times for one-hour
writes. The calculated cost may differ from your bill: check OpenAI's <a
href="https://platform.openai.com/usage">usage</a> and <a href="https://openai.com/api/pricing/">pricing</a>
pages and Claude Console's <a href="https://console.anthropic.com/usage">usage</a> and Anthropic's <a
href="https://www.anthropic.com/pricing#api">pricing</a> pages.</p>

<h2>Saved work</h2>
<p><b>Start over</b> clears the documents read, matches, review progress and the displayed usage of this receipt
folder. It keeps your input and output files, camera photos, completed-packet snapshots, your details and your API
keys.</p>
<p>The hidden <i>.pellory</i> folder inside the receipt folder holds review progress, images and usage.
{saved_settings}</p>
<p>Photos are turned upright from their orientation tag and, where needed, from the direction of their text; PDF
pages keep their own rotation.</p>
<p>Pellory {version} for {platform}. See <b>Licenses</b> for copyright and the licences of the components used.</p>
)html";

// The result names the system the program was built for, not one detected at run time. The last
// branch is the fallback for every target that is neither macOS nor Windows.
QString platform_name() {
#if defined(Q_OS_MACOS)
    return QStringLiteral("macOS");
#elif defined(Q_OS_WIN)
    return QStringLiteral("Windows 10/11 (64-bit)");
#else
    return QStringLiteral("Linux");
#endif
}

// Returns an HTML fragment that help_html() inserts without further escaping, so any variable text
// has to be escaped here.
QString saved_settings_description() {
#if defined(Q_OS_MACOS)
    // This path is fixed text, not taken from settings_directory(), so the two have to be kept in
    // step by hand.
    return QStringLiteral(
        "Personal details are in ~/Library/Application Support/Pellory. API keys are stored in macOS "
        "Keychain.");
#elif defined(Q_OS_WIN)
    return QStringLiteral("Personal details and encrypted keys are stored in your Windows user profile.");
#else
    // The folder path can hold characters that HTML treats as markup, such as an ampersand, hence
    // the escaping. Passing both values to one arg() call fills the places in a single pass: a
    // folder named "a%2b" keeps its name, whereas chained calls would put the key storage text in
    // the middle of it.
    return QStringLiteral("Personal details are in %1. API keys are stored in %2.")
        .arg(path_text(settings_directory()).toHtmlEscaped(), QString::fromLatin1(KEY_STORAGE_DESCRIPTION));
#endif
}

namespace {

// One provider's stored rates with the day they were checked.
template <class Table>
QString rate_list(const QString& provider, const Table& models, const char* checked) {
    // Stays empty for an empty table, which then gives the heading paragraph followed by an empty
    // list.
    QString items;
    for (const ModelPrice& model : models) {
        // The order input, cached input, output must match the order announced in the template
        // just before {rates}. The rates are passed as strings, since this form of arg() takes no
        // numbers, so they appear exactly as stored: "2.50", "0.25" and "10.00" become "$2.50 /
        // $0.25 / $10.00". The label is escaped because it becomes HTML.
        items +=
            QStringLiteral("<li>%1: $%2 / $%3 / $%4</li>")
                .arg(QString::fromUtf8(model.label).toHtmlEscaped(), model.input, model.cached, model.output);
    }
    // The list items go in as finished HTML, and the single arg() call does not search them for
    // place markers again, so a percent sign in a label does no harm.
    return QStringLiteral("<p>%1 (checked on %2):</p><ul>%3</ul>").arg(provider, checked, items);
}

}  // namespace

QString help_html() {
    // Short model names for the running text, in table order. Each is the part of the label before
    // the first middle dot with a space on both sides, so "Name · note" gives "Name"; a label
    // without that separator is kept whole.
    QStringList claude;
    for (const ModelPrice& model : CLAUDE_MODELS)
        claude << QString::fromUtf8(model.label).section(QStringLiteral(" · "), 0, 0).toHtmlEscaped();
    // Joins the names as a sentence would: "A", "A and B", or "A, B and C". mid() leaves out the
    // last name, which follows the "and". The size test also keeps last() from being called on an
    // empty list, for which the result is an empty string.
    const QString claude_models = claude.size() > 1
                                      ? claude.mid(0, claude.size() - 1).join(QStringLiteral(", ")) +
                                            QStringLiteral(" and ") + claude.last()
                                      : claude.join(QString());

    // A fresh copy for each call, so the template keeps its names in braces for the next one.
    QString html = QString::fromUtf8(HELP_HTML);
    // Each replace() searches the whole text, including what earlier ones inserted, so inserted
    // text must not contain a name in braces that is replaced later.
    html.replace(QStringLiteral("{rates}"),
                 rate_list(QStringLiteral("OpenAI"), MODELS, PRICING_DATE) +
                     rate_list(QStringLiteral("Claude"), CLAUDE_MODELS, CLAUDE_PRICING_DATE));
    html.replace(QStringLiteral("{claude_models}"), claude_models);
    // Fills two places, one in the OpenAI section and one in the Claude section, because replace()
    // changes every occurrence. The description goes in unescaped, so it has to be valid as HTML
    // text.
    html.replace(QStringLiteral("{key_storage}"), QString::fromLatin1(KEY_STORAGE_DESCRIPTION));
    html.replace(QStringLiteral("{version}"), app_version());
    html.replace(QStringLiteral("{platform}"), platform_name());
    // Comes last because its text can include a folder path from the user's computer. No later
    // replace() searches it, so a folder that happened to be called "{version}" would still be
    // shown under its real name.
    html.replace(QStringLiteral("{saved_settings}"), saved_settings_description());
    return html;
}

}  // namespace pellory
