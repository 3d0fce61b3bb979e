#include "kestrel/journal/order_logger.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <future>
#include <optional>
#include <system_error>
#include <thread>

namespace kestrel::journal {

namespace {

constexpr const char* kCreateTable = R"(CREATE TABLE IF NOT EXISTS orders (
            id               INTEGER PRIMARY KEY AUTOINCREMENT,
            logged_at        TEXT NOT NULL DEFAULT (datetime('now')),
            account_id       TEXT,
            order_id         TEXT,
            order_chain_id   TEXT,
            version          INTEGER,
            instrument       TEXT,
            side             TEXT,
            order_type       TEXT,
            status           TEXT,
            final_status     INTEGER,
            quantity         REAL,
            limit_price      REAL,
            average_price    REAL,
            filled_quantity  REAL,
            tif              TEXT,
            issue_time       TEXT,
            transaction_time TEXT,
            raw_json         TEXT,
            UNIQUE(order_id, version)
        );)";

constexpr const char* kInsertOrder = R"(INSERT OR REPLACE INTO orders (
            account_id, order_id, order_chain_id, version,
            instrument, side, order_type, status, final_status,
            quantity, limit_price, average_price, filled_quantity,
            tif, issue_time, transaction_time, raw_json
        ) VALUES (
            ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17
        ))";

template <typename T>
void bind_optional(SQLite::Statement& statement, int index, const std::optional<T>& value) {
    if (value) {
        statement.bind(index, *value);
    } else {
        statement.bind(index);
    }
}

void insert_order(SQLite::Statement& insert, const std::string& account_id, const Order& order) {
    // tryReset, not reset: reset re-raises the failure of the previous step, which would fail
    // this row for a fault that has passed.
    (void)insert.tryReset();
    insert.bind(1, account_id);
    bind_optional(insert, 2, order.orderId);
    bind_optional(insert, 3, order.orderChainId);
    bind_optional(insert, 4, order.version);
    bind_optional(insert, 5, order.instrument);
    bind_optional(insert, 6, order.side);
    bind_optional(insert, 7, order.type);
    bind_optional(insert, 8, order.status);
    std::optional<int32_t> final_status;
    if (order.finalStatus) final_status = *order.finalStatus ? 1 : 0;
    bind_optional(insert, 9, final_status);
    bind_optional(insert, 10, order.quantity);
    bind_optional(insert, 11, order.limitPrice);
    bind_optional(insert, 12, order.averagePrice);
    bind_optional(insert, 13, order.filledQuantity);
    bind_optional(insert, 14, order.tif);
    bind_optional(insert, 15, order.issueTime);
    bind_optional(insert, 16, order.transactionTime);
    std::string raw_json;
    try {
        raw_json = order_to_journal_json(order);
    } catch (const std::exception&) {
        // An order that cannot be serialised still gets its row.
    }
    insert.bind(17, raw_json);
    insert.exec();
}

// Bounds one transaction, so a long backlog still reaches the disk in steps.
constexpr std::size_t kRowsPerTransaction = 1000;

struct PendingRow {
    std::string account_id;
    SharedOrder order;
};

// The database side of one journal thread: opened on first use and opened afresh after a
// failure, so a journal whose directory, file or lock comes back resumes by itself.
class JournalDatabase {
  public:
    JournalDatabase(std::string path, int busy_timeout_ms)
        : path_(std::move(path)), busy_timeout_ms_(busy_timeout_ms) {}

    bool is_open() const { return insert_.has_value(); }

    // Opens the database when needed and writes rows from the front, a transaction at a time
    // (a commit per row caps the journal far below a busy account's flow of order versions);
    // written rows leave the queue, a failed transaction leaves all of its rows in it.
    Result<void> write(std::deque<PendingRow>& rows) {
        if (auto ready = open(); !ready) return ready;
        while (!rows.empty()) {
            const std::size_t count = std::min(rows.size(), kRowsPerTransaction);
            try {
                SQLite::Transaction transaction(*db_);
                for (std::size_t i = 0; i < count; ++i)
                    insert_order(*insert_, rows[i].account_id, *rows[i].order);
                transaction.commit();
            } catch (const std::exception& e) {
                close();
                return std::unexpected(
                    Error::io(fmt::format("Failed to write order: {}", e.what())));
            }
            rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(count));
        }
        return {};
    }

  private:
    Result<void> open() {
        if (insert_) return {};
        const std::filesystem::path db_path(path_);
        if (db_path.has_parent_path()) {
            std::error_code ec;
            std::filesystem::create_directories(db_path.parent_path(), ec);
            if (ec)
                return std::unexpected(
                    Error::io(fmt::format("Failed to create DB directory: {}", ec.message())));
        }
        try {
            db_.emplace(path_, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX,
                        busy_timeout_ms_);
        } catch (const std::exception& e) {
            close();
            return std::unexpected(
                Error::io(fmt::format("Failed to open orders DB: {}", e.what())));
        }
        try {
            db_->exec("PRAGMA journal_mode=WAL;");
            // With WAL, NORMAL keeps the file consistent after a crash without a disk sync per
            // commit (a full sync per commit caps the journal at a few hundred commits a second).
            db_->exec("PRAGMA synchronous=NORMAL;");
        } catch (const std::exception& e) {
            close();
            return std::unexpected(Error::io(fmt::format("Failed to set WAL mode: {}", e.what())));
        }
        try {
            db_->exec(kCreateTable);
            insert_.emplace(*db_, kInsertOrder);
        } catch (const std::exception& e) {
            close();
            return std::unexpected(
                Error::io(fmt::format("Failed to create orders table: {}", e.what())));
        }
        return {};
    }

    void close() {
        insert_.reset();
        db_.reset();
    }

    std::string path_;
    int busy_timeout_ms_;
    std::optional<SQLite::Database> db_;
    std::optional<SQLite::Statement> insert_;
};

// Writes rows until shutdown or until every sender is gone, and after that until every row it
// was given is written. Rows that fail wait in order and are tried again every retry interval;
// what waits, and why, goes to the journal health for the status line.
void logger_thread(const std::string& path, const JournalOptions& options, Receiver<LogEvent> rx) {
    JournalHealth& health = *options.health;
    const std::uint64_t slot = health.open_slot();
    JournalDatabase db(path, options.busy_timeout_ms);
    std::deque<PendingRow> pending;
    std::size_t lost = 0;
    std::string failure;
    bool receiving = true;
    auto next_attempt = std::chrono::steady_clock::now();
    // The database is opened at once, so a journal that cannot be written is said before the
    // first order arrives.
    if (auto opened = db.write(pending); !opened) {
        failure = opened.error().text;
        next_attempt += options.retry_interval;
        health.report(slot, 0, 0, failure);
    }
    while (receiving || !pending.empty()) {
        if (receiving) {
            const auto wait = pending.empty() && failure.empty()
                                  ? std::chrono::milliseconds(std::chrono::hours(1))
                                  : std::max(std::chrono::milliseconds(0),
                                             std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 next_attempt - std::chrono::steady_clock::now()));
            // One event, then whatever queued up meanwhile: they share a transaction.
            for (auto received = rx.recv_for(wait); receiving; received = rx.try_recv()) {
                if (auto* status = std::get_if<RecvStatus>(&received)) {
                    if (*status == RecvStatus::Closed) receiving = false;
                    break;
                }
                auto* batch = std::get_if<LogOrders>(&std::get<LogEvent>(received));
                if (!batch) {
                    receiving = false;
                    break;
                }
                for (SharedOrder& order : batch->orders)
                    pending.push_back({batch->account_id, std::move(order)});
                // Bounded memory: the oldest rows give way, and the count says so.
                while (pending.size() > options.max_waiting_rows) {
                    pending.pop_front();
                    ++lost;
                }
            }
        } else {
            std::this_thread::sleep_until(next_attempt);
        }
        if ((pending.empty() && db.is_open()) || std::chrono::steady_clock::now() < next_attempt)
            continue;
        if (auto written = db.write(pending); written) {
            failure.clear();
        } else {
            failure = written.error().text;
            next_attempt = std::chrono::steady_clock::now() + options.retry_interval;
        }
        health.report(slot, failure.empty() ? 0 : pending.size(), lost, failure);
    }
    health.report(slot, 0, lost, lost > 0 ? failure : std::string());
}

bool valid_utf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length = lead < 0x80           ? 1
                        : (lead >> 5) == 0x6  ? 2
                        : (lead >> 4) == 0xE  ? 3
                        : (lead >> 3) == 0x1E ? 4
                                              : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
        i += length;
    }
    return true;
}

}  // namespace

Result<OrderLogger> OrderLogger::start(const std::string& db_path, JournalOptions options) {
    if (!options.health) options.health = std::make_shared<JournalHealth>();
    auto [tx, rx] = make_channel<LogEvent>();
    std::promise<void> finished;
    std::shared_future<void> finished_future = finished.get_future().share();
    try {
        std::thread([db_path, options, rx = std::move(rx),
                     finished = std::move(finished)]() mutable {
            pthread_setname_np(pthread_self(), "order-logger");
            logger_thread(db_path, options, std::move(rx));
            finished.set_value();
        }).detach();
    } catch (const std::system_error& e) {
        return std::unexpected(
            Error::io(fmt::format("Failed to spawn order-logger thread: {}", e.what())));
    }
    return OrderLogger(std::move(tx), std::move(finished_future));
}

void OrderLogger::log_orders(const std::string& account_id,
                             const std::vector<SharedOrder>& orders) const {
    if (orders.empty()) return;
    (void)tx_.send(LogOrders{account_id, orders});
}

void OrderLogger::shutdown() const { (void)tx_.send(LogShutdown{}); }

bool OrderLogger::wait_finished(std::chrono::milliseconds timeout) const {
    return finished_.wait_for(timeout) == std::future_status::ready;
}

std::string default_journal_path() {
    const char* home = std::getenv("HOME");
    std::string base = home && valid_utf8(home) ? home : ".";
    return (std::filesystem::path(base) / ".local" / "share" / "kestrel" / "orders.db").string();
}

}  // namespace kestrel::journal
