/*
 * Keeps the account summary current over one long-lived request. open asks and reads rows up to
 * the end marker or time-out, keeping the request open for later changes; catch_up then takes new
 * rows without waiting and, once TWS has ended the request, asks again no sooner than
 * kSummaryRetry after the last ask. Every row goes into the collector that metrics reads.
 */
#include "summary_feed.hpp"

#include "answers.hpp"
#include "kestrel/debug.hpp"

namespace kestrel::ibkr {

void SummaryFeed::take(const tws::AccountSummaryRow& row) {
    collected_.add({row.account, row.tag, row.value, row.currency});
}

std::optional<tws::Subscription<tws::AccountSummaryRow>> SummaryFeed::ask(tws::Client& client) {
    // The ask time is stamped even when the request fails, so a failure also waits kSummaryRetry
    // before catch_up asks again.
    opened_at_ = std::chrono::steady_clock::now();
    auto rows = client.req_account_summary(kSummaryGroup, kSummaryTags);
    if (!rows) {
        warn_line("[ibkr] account summary: {}", rows.error().text);
        return std::nullopt;
    }
    return std::move(*rows);
}

void SummaryFeed::open(tws::Client& client) {
    auto rows = ask(client);
    if (!rows) return;
    auto outcome = read_answers(*rows, [&](const tws::AccountSummaryRow& row) {
        take(row);
        return true;
    });
    // A time-out keeps the request too: its remaining rows arrive later and catch_up takes them.
    if (outcome.end == AnswerEnd::TimedOut || outcome.end == AnswerEnd::End) {
        if (outcome.end == AnswerEnd::TimedOut)
            warn_line("[ibkr] account summary: {}", outcome.error);
        rows_.emplace(std::move(*rows));  // still open: its later rows are the changes
        return;
    }
    warn_line("[ibkr] account summary ended: {}", outcome.error);
    rows_.reset();
}

void SummaryFeed::catch_up(tws::Client& client) {
    if (!rows_) {
        // Its rows are taken as they come, by this and later calls.
        if (std::chrono::steady_clock::now() - opened_at_ >= kSummaryRetry) rows_ = ask(client);
        return;
    }
    for (;;) {
        auto read = rows_->try_next();
        if (auto* row = std::get_if<tws::AccountSummaryRow>(&read)) {
            take(*row);
        } else if (std::holds_alternative<tws::End>(read)) {
            // A later end marker only closes another batch of rows; reading goes on.
            continue;
        } else if (std::holds_alternative<tws::Empty>(read)) {
            return;
        } else {
            // An error notice or the end of the stream: TWS ended the request.
            if (auto* notice = std::get_if<tws::Notice>(&read)) {
                warn_line("[ibkr] account summary ended: {}", notice->text);
                if (tws::is_warning_code(notice->code)) continue;
            }
            rows_.reset();
            return;
        }
    }
}

}  // namespace kestrel::ibkr
