// The order journal on a real SQLite file.

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "kestrel/journal/order_logger.hpp"
#include "records.hpp"
#include "temp_files.hpp"

namespace kestrel::journal {
namespace {

using testing::make_order;
using testing::ScratchDir;

// Drives OrderLogger against real SQLite files in a scratch directory and reads the orders table
// back directly to check what was written. The logger writes on its own thread, so reads go
// through wait_rows or eventually, which poll until a row count or a condition holds or a deadline
// passes. Where a test needs the queue fully written, it calls shutdown and then wait_finished.
// The failure tests block the file, either with a plain file where a directory must be or with a
// second connection holding BEGIN IMMEDIATE, and then read JournalHealth's problem text for the
// counts of waiting and lost rows.
struct Row {
    int64_t id;
    std::string account_id;
    std::optional<std::string> order_id;
    std::optional<int64_t> version;
    std::optional<int64_t> final_status;
    std::optional<double> quantity;
    std::string raw_json;
};

// Gives an empty optional for a NULL column so tests can tell NULL from zero or empty text; T must
// be std::string, int64_t or double.
template <typename T>
std::optional<T> column(const SQLite::Column& c) {
    if (c.isNull()) return std::nullopt;
    if constexpr (std::is_same_v<T, std::string>) return c.getString();
    if constexpr (std::is_same_v<T, int64_t>) return c.getInt64();
    if constexpr (std::is_same_v<T, double>) return c.getDouble();
}

// Reads every row in ascending id, so tests can check both the content and the order in which rows
// were inserted.
std::vector<Row> read_rows(const std::string& path) {
    std::vector<Row> rows;
    try {
        // Opens read-only with a 5000 ms busy timeout, so a read that meets a journal write waits
        // instead of failing.
        SQLite::Database db(path, SQLite::OPEN_READONLY, 5000);
        SQLite::Statement q(db,
                            "SELECT id, account_id, order_id, version, final_status, quantity, "
                            "raw_json FROM orders ORDER BY id");
        while (q.executeStep()) {
            rows.push_back({q.getColumn(0).getInt64(), q.getColumn(1).getString(),
                            column<std::string>(q.getColumn(2)), column<int64_t>(q.getColumn(3)),
                            column<int64_t>(q.getColumn(4)), column<double>(q.getColumn(5)),
                            q.getColumn(6).getString()});
        }
    } catch (const SQLite::Exception&) {
        // Not created yet.
    }
    // An empty vector also means the file or table could not be read yet, which wait_rows treats
    // as zero rows.
    return rows;
}

// The journal thread writes behind our back: wait until `count` rows are there.
std::vector<Row> wait_rows(const std::string& path, size_t count) {
    // Gives up after 5 s and returns what it last read, so the caller's size assertion reports the
    // shortfall instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<Row> rows;
    while (std::chrono::steady_clock::now() < deadline) {
        rows = read_rows(path);
        // Uses >= so that extra rows also end the wait and then show up in the caller's exact size
        // check.
        if (rows.size() >= count) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return rows;
}

// The version matters because the journal replaces a row only when both order id and version
// match.
Order versioned(const char* id, std::optional<int64_t> version) {
    auto order = make_order(id, std::nullopt);
    order.version = version;
    return order;
}

// The journal path is two missing directories deep, so start has to create them.
struct JournalTest : ::testing::Test {
    ScratchDir dir;
    std::string path = (dir.path() / "nested" / "dir" / "orders.db").string();
};

TEST_F(JournalTest, WritesEveryColumnAndCreatesTheDirectories) {
    auto logger = OrderLogger::start(path);
    ASSERT_TRUE(logger);
    Order order = versioned("o1", 3);
    order.orderChainId = "c1";
    order.side = "BUY";
    order.type = "LIMIT";
    // finalStatus true is expected back as 1 and false as 0.
    order.finalStatus = true;
    order.quantity = 10;
    order.limitPrice = 1.5;
    order.tif = "DAY";
    order.issueTime = "2026-01-01T10:00:00Z";
    Order bare = versioned("o2", 1);
    bare.finalStatus = false;
    // Both orders go in one call and come out as two rows in list order.
    logger->log_orders("ACC", {order, bare});
    logger->shutdown();

    auto rows = wait_rows(path, 2);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].account_id, "ACC");
    EXPECT_EQ(rows[0].order_id, "o1");
    EXPECT_EQ(rows[0].version, 3);
    EXPECT_EQ(rows[0].final_status, 1);
    EXPECT_EQ(rows[0].quantity, 10.0);
    // raw_json holds exactly the text order_to_journal_json produces for the order.
    EXPECT_EQ(rows[0].raw_json, order_to_journal_json(order));
    EXPECT_EQ(rows[1].final_status, 0);
    // An unset quantity is stored as NULL, not 0.
    EXPECT_EQ(rows[1].quantity, std::nullopt);

    SQLite::Database db(path, SQLite::OPEN_READONLY);
    SQLite::Statement row(db,
                          "SELECT order_chain_id, side, order_type, status, limit_price, tif, "
                          "issue_time, transaction_time, average_price, instrument, "
                          "logged_at FROM orders WHERE order_id = 'o1'");
    ASSERT_TRUE(row.executeStep());
    EXPECT_EQ(row.getColumn(0).getString(), "c1");
    EXPECT_EQ(row.getColumn(1).getString(), "BUY");
    EXPECT_EQ(row.getColumn(2).getString(), "LIMIT");
    EXPECT_EQ(row.getColumn(3).getString(), "WORKING");
    EXPECT_EQ(row.getColumn(4).getDouble(), 1.5);
    EXPECT_EQ(row.getColumn(5).getString(), "DAY");
    EXPECT_EQ(row.getColumn(6).getString(), "2026-01-01T10:00:00Z");
    // Fields the order never set read back as NULL.
    EXPECT_TRUE(row.getColumn(7).isNull());
    EXPECT_TRUE(row.getColumn(8).isNull());
    EXPECT_EQ(row.getColumn(9).getString(), "AAPL");
    EXPECT_EQ(row.getColumn(10).getString().size(), 19u);  // "YYYY-MM-DD HH:MM:SS"

    SQLite::Statement mode(db, "PRAGMA journal_mode");
    ASSERT_TRUE(mode.executeStep());
    // The journal puts the file in WAL mode, which lets readers such as read_rows work while
    // another connection writes.
    EXPECT_EQ(mode.getColumn(0).getString(), "wal");
}

TEST_F(JournalTest, SameVersionReplacesAndNullVersionsAccumulate) {
    auto logger = OrderLogger::start(path);
    ASSERT_TRUE(logger);
    // ib has no version, so each time it is logged it adds a row, while o1 v1 logged twice keeps a
    // single row.
    logger->log_orders("A", {versioned("o1", 1), versioned("ib", std::nullopt)});
    logger->log_orders("A", {versioned("o1", 1), versioned("ib", std::nullopt)});
    logger->log_orders("A", {versioned("o1", 2)});
    logger->shutdown();

    auto rows = wait_rows(path, 4);
    ASSERT_EQ(rows.size(), 4u);
    // The first o1 v1 row was replaced by a new one with a later id.
    EXPECT_EQ(rows[0].order_id, "ib");
    EXPECT_EQ(rows[1].order_id, "o1");
    EXPECT_EQ(rows[1].version, 1);
    // Above 2, so the row came after both rows of the first call: replacing deletes the old row
    // and inserts a new one, which moves o1 after the first ib.
    EXPECT_GT(rows[1].id, 2);
    EXPECT_EQ(rows[2].order_id, "ib");
    EXPECT_EQ(rows[3].version, 2);
}

TEST_F(JournalTest, EmptyListsWriteNothingAndShutdownDrainsFirst) {
    auto logger = OrderLogger::start(path);
    ASSERT_TRUE(logger);
    // An empty list adds nothing, so the 200 rows below are all the file holds.
    logger->log_orders("A", {});
    std::vector<SharedOrder> many;
    for (int i = 0; i < 200; ++i) many.push_back(versioned(std::to_string(i).c_str(), 1));
    logger->log_orders("A", many);
    logger->shutdown();
    // Logged after shutdown, this order is never written; only the 200 queued before it are.
    logger->log_orders("A", {versioned("late", 1)});  // after shutdown: lost
    // Waiting for the thread to end, rather than for a row count, is what shows the late order
    // never arrives.
    ASSERT_TRUE(logger->wait_finished(std::chrono::seconds(10)));
    const auto rows = read_rows(path);
    ASSERT_EQ(rows.size(), 200u);
    // The last row is "199", so the queue was written in the order it was logged.
    EXPECT_EQ(rows.back().order_id, "199");
}

TEST_F(JournalTest, DroppingTheLoggerEndsTheThreadAfterItsQueue) {
    {
        // Leaving this scope destroys the logger without calling shutdown; the queued row must
        // still reach the file.
        auto logger = OrderLogger::start(path);
        ASSERT_TRUE(logger);
        logger->log_orders("A", {versioned("o1", 1)});
    }
    EXPECT_EQ(wait_rows(path, 1).size(), 1u);
}

// Two loggers on one file each write 20 rows; a total of 40 shows that neither logger's writes are
// lost to the other's locks.
TEST_F(JournalTest, TwoJournalsShareTheFile) {
    auto first = OrderLogger::start(path);
    auto second = OrderLogger::start(path);
    ASSERT_TRUE(first && second);
    for (int i = 0; i < 20; ++i) {
        first->log_orders("A", {versioned("a", i)});
        second->log_orders("B", {versioned("b", i)});
    }
    first->shutdown();
    second->shutdown();
    EXPECT_EQ(wait_rows(path, 40).size(), 40u);
}

// Polls `condition` for up to 20 s; the journal thread works behind our back.
template <typename Condition>
bool eventually(Condition condition) {
    // The condition is checked before the deadline, so a condition that is already true returns at
    // once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A short busy timeout and retry interval make a locked or missing database fail and retry within
// tens of milliseconds; max_waiting_rows caps the rows held for retry, 100 unless a test lowers
// it.
JournalOptions quick_retries(std::shared_ptr<JournalHealth> health, std::size_t max_rows = 100) {
    return {.health = std::move(health),
            .busy_timeout_ms = 20,
            .retry_interval = std::chrono::milliseconds(20),
            .max_waiting_rows = max_rows};
}

// A substring match on the current problem; when there is no problem, nothing matches.
bool problem_has(const JournalHealth& health, std::string_view text) {
    auto problem = health.problem();
    return problem && problem->find(text) != std::string::npos;
}

TEST_F(JournalTest, UncreatableDirectoryIsSaidAndRowsWaitUntilItCanBeCreated) {
    // A plain file where a directory must go makes directory creation fail until the file is
    // removed.
    const auto blocker = dir.path() / "file";
    std::ofstream(blocker) << "not a directory";
    const std::string bad = (blocker / "sub" / "orders.db").string();
    auto health = std::make_shared<JournalHealth>();
    auto logger = OrderLogger::start(bad, quick_retries(health));
    ASSERT_TRUE(logger);
    // Said before any order arrives.
    EXPECT_TRUE(eventually([&] { return problem_has(*health, "Failed to create DB directory"); }));
    logger->log_orders("A", {versioned("o1", 1)});
    logger->log_orders("A", {versioned("o2", 1)});
    // Rows logged while the directory is missing are held, and their count appears in the problem
    // text.
    EXPECT_TRUE(eventually([&] { return problem_has(*health, "(2 rows waiting)"); }))
        << health->problem().value_or("no problem");

    // Once the blocker is gone, the next retry creates the directories and writes both held rows,
    // after which the problem clears.
    std::filesystem::remove(blocker);
    EXPECT_EQ(wait_rows(bad, 2).size(), 2u);
    EXPECT_TRUE(eventually([&] { return !health->problem(); }));
    logger->shutdown();
    EXPECT_TRUE(logger->wait_finished(std::chrono::seconds(10)));
}

TEST_F(JournalTest, RowsThatMeetALockedDatabaseAreWrittenOnceItIsFree) {
    auto health = std::make_shared<JournalHealth>();
    auto logger = OrderLogger::start(path, quick_retries(health));
    ASSERT_TRUE(logger);
    logger->log_orders("A", {versioned("before", 1)});
    ASSERT_EQ(wait_rows(path, 1).size(), 1u);

    // A second connection holding BEGIN IMMEDIATE keeps the write lock, so the journal's inserts
    // run into the busy timeout.
    auto blocker = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE, 5000);
    blocker->exec("BEGIN IMMEDIATE");
    // Three separate events, as three orders going WORKING: none may be lost, including the
    // ones after the first failed insert.
    logger->log_orders("A", {versioned("w1", 2)});
    logger->log_orders("A", {versioned("w2", 2)});
    logger->log_orders("A", {versioned("w3", 2), versioned("w4", 2)});
    EXPECT_TRUE(eventually([&] { return problem_has(*health, "(4 rows waiting)"); }))
        << health->problem().value_or("no problem");
    EXPECT_TRUE(problem_has(*health, "database is locked"));

    blocker->exec("COMMIT");
    blocker.reset();
    logger->shutdown();
    ASSERT_TRUE(logger->wait_finished(std::chrono::seconds(20)));
    std::vector<std::string> ids;
    for (const Row& row : read_rows(path)) ids.push_back(row.order_id.value_or("?"));
    // Every row arrives in the order it was logged, including the rows queued behind the first
    // failed insert.
    EXPECT_EQ(ids, (std::vector<std::string>{"before", "w1", "w2", "w3", "w4"}));
    EXPECT_FALSE(health->problem());
}

TEST_F(JournalTest, WaitingRowsAreBoundedAndWhatIsGivenUpIsCounted) {
    auto health = std::make_shared<JournalHealth>();
    auto logger = OrderLogger::start(path, quick_retries(health, 2));
    ASSERT_TRUE(logger);
    // OPEN_READWRITE without a create flag needs an existing file, so the test waits for the
    // journal to create it.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(path); }));
    auto blocker = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE, 5000);
    blocker->exec("BEGIN IMMEDIATE");
    for (int i = 1; i <= 5; ++i) logger->log_orders("A", {versioned(std::to_string(i).c_str(), 1)});
    // With a cap of 2 and five single-row logs against the locked file, 2 rows are held and 3 are
    // dropped, and the text carries both counts.
    EXPECT_TRUE(eventually([&] { return problem_has(*health, "(2 rows waiting) (3 rows lost)"); }))
        << health->problem().value_or("no problem");
    blocker->exec("COMMIT");
    blocker.reset();
    // Only the 2 held rows reach the file; the 3 dropped rows are gone.
    EXPECT_EQ(wait_rows(path, 2).size(), 2u);
    // Once written, the loss is still said.
    EXPECT_TRUE(eventually([&] {
        return health->problem() == "Journal error: rows not written (3 rows lost)";
    })) << health->problem().value_or("no problem");
}

TEST(JournalPath, UnderHomeOrTheWorkingDirectory) {
    struct Case {
        std::optional<std::string> home;
        std::string path;
    };
    // Without HOME, or with the "/home/\xff" value, the path is expected relative to the working
    // directory.
    const Case cases[] = {
        {"/home/u", "/home/u/.local/share/kestrel/orders.db"},
        {std::nullopt, "./.local/share/kestrel/orders.db"},
        {"/home/\xff", "./.local/share/kestrel/orders.db"},
    };
    for (const auto& c : cases) {
        // Each case sets HOME to its own value, or clears it for nullopt, before
        // default_journal_path is read.
        testing::EnvOverride home("HOME", c.home);
        EXPECT_EQ(default_journal_path(), c.path);
    }
}

}  // namespace
}  // namespace kestrel::journal
