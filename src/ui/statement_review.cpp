// The window's side of the statement dialog: opening it for the selected record, walking the packets'
// statement pages for approval, and taking in the copies of an accepted dialog.

#include <QDialog>
#include <algorithm>
#include <filesystem>
#include <map>
#include <utility>

#include "core/errors.h"
#include "core/platform_support.h"
#include "evidence/bank.h"
#include "evidence/bank_groups.h"
#include "evidence/pairing.h"
#include "ui/main_window.h"
#include "ui/prompts.h"
#include "ui/review_logic.h"
#include "ui/review_page.h"
#include "ui/statement_dialog.h"

namespace pellory {

namespace {

// The rate cache beside the window's image cache.
QString rate_cache(const Store& store) {
    return path_text(store.cache.parent_path() / "exchange-rates.json");
}

// The message of a failure the user can act on, or empty for a failure that is a fault.
QString user_failure(const std::exception& error) {
    // Both callers test the returned text: when it is empty they rethrow with a bare `throw`, so a
    // fault keeps its original type and travels on instead of being shown as a message.
    if (dynamic_cast<const UserError*>(&error) || dynamic_cast<const FileError*>(&error) ||
        dynamic_cast<const std::filesystem::filesystem_error*>(&error))
        return QString::fromUtf8(error.what());
    return {};
}

// Decides whether an accepted edit costs the paired purchase its confirmation. Just these five
// fields count; a change to anything else in the record, such as a row box, leaves the
// confirmation standing.
bool transaction_changed(const Receipt& before, const Receipt& after) {
    return before.company != after.company || before.date != after.date || before.total != after.total ||
           before.bank_currency != after.bank_currency || before.bank_debit != after.bank_debit;
}

}  // namespace

void MainWindow::edit_statement() {
    review_->save_current(false);
    const Receipt* selected = review_->current();
    if (!selected) return;
    const Receipt* page = nullptr;
    if (is_statement(*selected)) {
        page = selected;
    } else if (!selected->pair_id.isEmpty()) {
        const Receipt* transaction = session_.find(selected->pair_id);
        const Receipt* statement =
            transaction && is_bank(*transaction) ? session_.find(transaction->statement_id) : nullptr;
        if (statement && is_statement(*statement)) page = statement;
    }
    if (!page) return;
    std::unique_ptr<StatementDialog> dialog;
    try {
        dialog = std::make_unique<StatementDialog>(*page, session_.receipts, rate_cache(*session_.store),
                                                   this, std::nullopt, QString(), std::vector<ContextMatch>{},
                                                   session_.store->settings);
    } catch (const std::exception& error) {
        const QString message = user_failure(error);
        if (message.isEmpty()) throw;
        prompts().information(this, QStringLiteral("Statement details"), message);
        return;
    }
    if (dialog->exec() == QDialog::Accepted) commit_statement(*dialog);
}

void MainWindow::review_bank_packets() {
    review_->save_current(false);
    // One dialog per statement page of each packet, planned by ids: each accepted dialog is committed before
    // the next opens, which rebuilds the record list.
    struct Entry {
        int packet = 0;
        int number = 0;
        QString purchase_id, transaction_id;
    };
    struct Step {
        int packet = 0;
        QString label, statement_id;
        std::vector<Entry> matches;
    };
    try {
        std::vector<Step> steps;
        std::map<QString, std::vector<Entry>> by_page;
        int packet = 0;
        for (const std::vector<Receipt>& group : batches(std::as_const(session_.receipts))) {
            ++packet;
            const QString label = month_label(group.front().date) + QStringLiteral(" · form ") +
                                  QString::number(packet) +
                                  QStringLiteral(" · blue numbers match the Excel rows");
            for (const StatementGroup& page : bank_groups(group, session_.receipts)) {
                Step step{packet, label, page.statement->id, {}};
                for (const BankMatch& m : page.matches) {
                    const Entry entry{packet, m.number, m.purchase->id, m.transaction->id};
                    step.matches.push_back(entry);
                    by_page[page.statement->id].push_back(entry);
                }
                steps.push_back(std::move(step));
            }
        }
        for (const Step& step : steps) {
            const Receipt* page = session_.find(step.statement_id);
            if (!page) throw UserError("A paired bank statement is missing or ignored.");
            auto resolve = [this](const QString& id) -> const Receipt* {
                const Receipt* found = session_.find(id);
                if (!found) throw UserError("A paired bank statement is missing or ignored.");
                return found;
            };
            std::vector<BankMatch> matches;
            for (const Entry& e : step.matches)
                matches.push_back({e.number, resolve(e.purchase_id), resolve(e.transaction_id)});
            std::vector<ContextMatch> context;
            for (const Entry& e : by_page[step.statement_id])
                if (e.packet != step.packet)
                    context.push_back(
                        {e.packet, e.number, resolve(e.purchase_id), resolve(e.transaction_id)});
            StatementDialog dialog(*page, session_.receipts, rate_cache(*session_.store), this, matches,
                                   step.label, context, session_.store->settings);
            if (dialog.exec() != QDialog::Accepted) return;
            commit_statement(dialog);
        }
    } catch (const std::exception& error) {
        const QString message = user_failure(error);
        if (message.isEmpty()) throw;
        prompts().information(this, QStringLiteral("Review bank statements"), message);
    }
    update_export();
}

void MainWindow::commit_statement(const StatementDialog& dialog) {
    const QString page_id = dialog.statement.id;
    std::map<QString, Receipt> earlier;
    for (const Receipt& r : session_.receipts)
        if (is_bank(r) && r.statement_id == page_id) earlier.emplace(r.id, r);
    // A purchase confirmed against a transaction that now reads differently must be checked again.
    for (const Receipt& t : dialog.transactions) {
        const auto before = earlier.find(t.id);
        if (before == earlier.end() || !transaction_changed(before->second, t)) continue;
        for (Receipt& r : session_.receipts)
            if (r.pair_id == t.id && !r.exported) r.confirmed = false;
    }
    std::vector<Receipt>& receipts = session_.receipts;
    receipts.erase(std::remove_if(receipts.begin(), receipts.end(),
                                  [&](const Receipt& r) {
                                      return r.id == page_id || (is_bank(r) && r.statement_id == page_id);
                                  }),
                   receipts.end());
    receipts.push_back(dialog.statement);
    receipts.insert(receipts.end(), dialog.transactions.begin(), dialog.transactions.end());
    link_statement_holders(receipts);
    auto_pair(receipts);
    persist();
    emit session_.changed();
    // The review keeps its selected record when it still exists (ids survive the exchange).
    review_->refresh();
    update_export();
}

}  // namespace pellory
