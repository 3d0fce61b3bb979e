/*
 * Keeps a journal of order versions in SQLite on a detached "order-logger" thread that alone owns
 * the database and the insert statement. `OrderLogger::start` makes a channel, keeps the sending
 * end, and moves the receiver into the thread. `log_orders` and `shutdown` only send events. The
 * thread drains up to 64 queued events into one transaction of INSERT OR REPLACE rows keyed by
 * order id and version. It stops on a shutdown event or when the channel closes, after writing
 * what it drained. When it ends, it fulfils a promise that `wait_finished` polls; it does this
 * even after a set-up failure.
 */
#include "order_logger.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace kestrel::tui {

namespace {

// Passed to the Database constructor as its busy timeout, so a lock held by another connection is
// waited on for up to five seconds before a statement fails.
constexpr int BUSY_TIMEOUT_MS = 5000;
// Bounds one transaction, so a long backlog still reaches the disk in steps.
constexpr std::size_t MAX_EVENTS_PER_TRANSACTION = 64;

// With INSERT OR REPLACE, a repeated (order_id, version) replaces its row, which also gives it a
// new id and logged_at. Rows whose order_id is NULL never collide under SQLite's UNIQUE rules, so
// each one is kept.
constexpr const char* CREATE_TABLE = R"(CREATE TABLE IF NOT EXISTS orders (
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

constexpr const char* INSERT_ORDER = R"(INSERT OR REPLACE INTO orders (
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
    // The one prepared statement is reused for every row, so its previous run must be reset before
    // new values are bound.
    insert.reset();
    insert.bind(1, account_id);
    bind_optional(insert, 2, order.orderId);
    bind_optional(insert, 3, order.orderChainId);
    bind_optional(insert, 4, order.version);
    bind_optional(insert, 5, order.instrument);
    bind_optional(insert, 6, order.side);
    bind_optional(insert, 7, order.type);
    bind_optional(insert, 8, order.status);
    std::optional<int32_t> final_status;
    // The boolean is stored as 1 or 0, or as NULL when the order does not carry it.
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
    // A failed serialisation binds an empty string here, not NULL.
    insert.bind(17, raw_json);
    insert.exec();
}

// One event's rows; the first insert that fails drops the rest of the event, the rows before it
// stay.
void write_event(SQLite::Database& db, std::optional<SQLite::Statement>& insert,
                 const LogOrders& event) {
    try {
        // The statement is prepared on first use and kept across batches. When preparing throws,
        // the event is skipped and preparing is tried again on the next event.
        if (!insert) insert.emplace(db, INSERT_ORDER);
        for (const Order& order : event.orders) insert_order(*insert, event.account_id, order);
    } catch (const std::exception&) {
        // Nothing to tell: the journal is best effort.
    }
}

// One transaction per batch: a commit per row caps the journal far below a busy account's flow
// of order versions.
void write_batch(SQLite::Database& db, std::optional<SQLite::Statement>& insert,
                 const std::vector<LogOrders>& batch) {
    if (batch.empty()) return;
    try {
        // An exception inside leaves the Transaction to roll back when it is destroyed, which
        // undoes any rows already written. The fallback below then writes the whole batch again
        // without a transaction.
        SQLite::Transaction transaction(db);
        for (const LogOrders& event : batch) write_event(db, insert, event);
        transaction.commit();
        return;
    } catch (const std::exception&) {
        // No transaction to be had (or its commit failed and it was rolled back): the rows go
        // one by one, as each would without one.
    }
    for (const LogOrders& event : batch) write_event(db, insert, event);
}

// Writes rows until shutdown or until every sender is gone; a set-up failure ends the thread.
Result<void> logger_thread(const std::string& path, Receiver<LogEvent> rx) {
    const std::filesystem::path db_path(path);
    // A bare file name such as "orders.db" has no parent path, so no directory is made for it.
    if (db_path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(db_path.parent_path(), ec);
        if (ec)
            return std::unexpected(
                Error::io(fmt::format("Failed to create DB directory: {}", ec.message())));
    }
    std::optional<SQLite::Database> db;
    try {
        // NOMUTEX is used because only this thread touches the connection.
        db.emplace(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX,
                   BUSY_TIMEOUT_MS);
    } catch (const std::exception& e) {
        return std::unexpected(Error::io(fmt::format("Failed to open orders DB: {}", e.what())));
    }
    try {
        db->exec("PRAGMA journal_mode=WAL;");
        // With WAL, NORMAL keeps the file consistent after a crash without a disk sync per
        // commit (a full sync per commit caps the journal at a few hundred commits a second).
        db->exec("PRAGMA synchronous=NORMAL;");
    } catch (const std::exception& e) {
        return std::unexpected(Error::io(fmt::format("Failed to set WAL mode: {}", e.what())));
    }
    try {
        db->exec(CREATE_TABLE);
    } catch (const std::exception& e) {
        return std::unexpected(
            Error::io(fmt::format("Failed to create orders table: {}", e.what())));
    }

    // Declared after `db`, so it is destroyed first and the statement is finalised before the
    // database closes.
    std::optional<SQLite::Statement> insert;
    for (;;) {
        // A timeout just waits again; only a closed channel ends the loop here.
        auto received = rx.recv_for(std::chrono::hours(1));
        if (auto* status = std::get_if<RecvStatus>(&received)) {
            if (*status == RecvStatus::Closed) break;
            continue;
        }
        // Whatever queued up meanwhile is written in the same transaction.
        std::vector<LogOrders> batch;
        // A shutdown that comes first leaves the batch empty, so nothing is written; events queued
        // behind a shutdown are never read.
        bool stop = std::holds_alternative<LogShutdown>(std::get<LogEvent>(received));
        if (!stop) batch.push_back(std::move(std::get<LogOrders>(std::get<LogEvent>(received))));
        // Draining stops at an empty queue with `stop` still false. A closed channel or a shutdown
        // sets `stop`, so the batch is written and then the thread ends.
        while (!stop && batch.size() < MAX_EVENTS_PER_TRANSACTION) {
            auto more = rx.try_recv();
            if (auto* status = std::get_if<RecvStatus>(&more)) {
                stop = *status == RecvStatus::Closed;
                break;
            }
            auto& event = std::get<LogEvent>(more);
            if (std::holds_alternative<LogShutdown>(event)) {
                stop = true;
                break;
            }
            batch.push_back(std::move(std::get<LogOrders>(event)));
        }
        write_batch(*db, insert, batch);
        if (stop) break;
    }
    return {};
}

// Reads each lead byte for a sequence length of 1–4 and requires that many bytes, each
// continuation byte of the form 10xxxxxx. For example, C3 A9 passes: C3 >> 5 is 6, so the length
// is 2, and A9 >> 6 is 2.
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

Result<OrderLogger> OrderLogger::start(const std::string& db_path) {
    auto [tx, rx] = make_channel<LogEvent>();
    std::promise<void> finished;
    std::shared_future<void> finished_future = finished.get_future().share();
    try {
        // The promise is moved into the detached thread; only the shared future kept in
        // `OrderLogger` can tell when that thread has ended.
        std::thread([db_path, rx = std::move(rx), finished = std::move(finished)]() mutable {
            pthread_setname_np(pthread_self(), "order-logger");
            (void)logger_thread(db_path, std::move(rx));
            // Runs whatever `logger_thread` returned, so a thread that failed to open the database
            // also reads as finished.
            finished.set_value();
        }).detach();
    } catch (const std::system_error& e) {
        return std::unexpected(
            Error::io(fmt::format("Failed to spawn order-logger thread: {}", e.what())));
    }
    return OrderLogger(std::move(tx), std::move(finished_future));
}

void OrderLogger::log_orders(const std::string& account_id,
                             const std::vector<Order>& orders) const {
    // An empty list sends nothing, and a failed send is ignored.
    if (orders.empty()) return;
    (void)tx_.send(LogOrders{account_id, orders});
}

void OrderLogger::shutdown() const { (void)tx_.send(LogShutdown{}); }

bool OrderLogger::wait_finished(std::chrono::milliseconds timeout) const {
    return finished_.wait_for(timeout) == std::future_status::ready;
}

std::string default_journal_path() {
    const char* home = std::getenv("HOME");
    // An unset or non-UTF-8 HOME gives "./.local/share/kestrel/orders.db".
    std::string base = home && valid_utf8(home) ? home : ".";
    return (std::filesystem::path(base) / ".local" / "share" / "kestrel" / "orders.db").string();
}

}  // namespace kestrel::tui
