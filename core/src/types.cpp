#include "kestrel/types.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstring>

#include "json_text.hpp"

namespace kestrel {

namespace {

// Every empty order is this one, so an empty slot costs no allocation of its own.
const std::shared_ptr<const Order>& empty_order() {
    static const auto empty = std::make_shared<const Order>();
    return empty;
}

}  // namespace

SharedOrder::SharedOrder() : order_(empty_order()) {}

SharedOrder::SharedOrder(std::shared_ptr<const Order> order)
    : order_(order ? std::move(order) : empty_order()) {}

const char* to_string(ShortLocateStatus status) {
    switch (status) {
        case ShortLocateStatus::Pending:
            return "Pending";
        case ShortLocateStatus::Quoted:
            return "Quoted";
        case ShortLocateStatus::Accepted:
            return "Accepted";
        case ShortLocateStatus::Declined:
            return "Declined";
        case ShortLocateStatus::Expired:
            return "Expired";
        case ShortLocateStatus::Failed:
            return "Failed";
    }
    return "Pending";
}

namespace {

// Days since 1970-01-01 to a proleptic Gregorian date (Howard Hinnant's civil_from_days).
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}

// The widest calendar the journal and the screen can print sensibly.
constexpr int64_t kMaxYear = 262143;

}  // namespace

namespace {

// Writes `value` (not negative) with at least `width` digits and returns the end. Written by
// hand: orders convert several time stamps each on the push path and in the journal.
char* put_digits(char* out, uint64_t value, int width) {
    char buf[24];
    int n = 0;
    do {
        buf[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = n; i < width; ++i) *out++ = '0';
    while (n > 0) *out++ = buf[--n];
    return out;
}

}  // namespace

namespace {

// The date part of a time stamp ("2026-12-13", "-0001-01-01", "+10000-01-01"); empty when the
// year is outside what the screen and the journal print.
struct DateText {
    char text[16];
    std::size_t size = 0;
};

DateText date_text(int64_t days) {
    int64_t year = 0;
    unsigned month = 0, day = 0;
    civil_from_days(days, year, month, day);
    DateText date;
    if (year > kMaxYear || year < -kMaxYear) return date;
    char* out = date.text;
    if (year < 0) {
        *out++ = '-';
    } else if (year > 9999) {
        *out++ = '+';
    }
    out = put_digits(out, static_cast<uint64_t>(year < 0 ? -year : year), 4);
    *out++ = '-';
    out = put_digits(out, month, 2);
    *out++ = '-';
    out = put_digits(out, day, 2);
    date.size = static_cast<std::size_t>(out - date.text);
    return date;
}

char* put_two_digits(char* out, int64_t value) {
    *out++ = static_cast<char>('0' + value / 10);
    *out++ = static_cast<char>('0' + value % 10);
    return out;
}

}  // namespace

std::string epoch_ms_to_iso(int64_t ms) {
    // Floor division: milliseconds are dropped towards the past, also before 1970.
    int64_t secs = ms / 1000;
    if (ms % 1000 < 0) --secs;
    int64_t days = secs / 86400;
    int64_t rem = secs % 86400;
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    // The time stamps of a session fall on a few days: each order brings two or three, so the
    // date of the last one is kept.
    thread_local int64_t last_days = days + 1;
    thread_local DateText last_date;
    if (days != last_days) {
        last_date = date_text(days);
        last_days = days;
    }
    if (last_date.size == 0) return "";
    // Built on the stack and copied once: the text is longer than a string keeps inline.
    char text[32];
    std::memcpy(text, last_date.text, last_date.size);
    char* out = text + last_date.size;
    *out++ = 'T';
    out = put_two_digits(out, rem / 3600);
    *out++ = ':';
    out = put_two_digits(out, rem % 3600 / 60);
    *out++ = ':';
    out = put_two_digits(out, rem % 60);
    *out++ = 'Z';
    return std::string(text, out);
}

std::string float_text(double value) {
    std::string text = fmt::format("{}", value);
    if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
    return text;
}

namespace {

class JournalWriter {
  public:
    explicit JournalWriter(std::string& out) : out_(out) {}

    void key(const char* name) {
        out_.push_back(first_ ? '{' : ',');
        first_ = false;
        out_.push_back('"');
        out_ += name;
        out_ += "\":";
    }
    void text(const char* name, const std::optional<std::string>& v) {
        key(name);
        if (v) {
            append_json_string(out_, *v);
        } else {
            out_ += "null";
        }
    }
    void integer(const char* name, const std::optional<int64_t>& v) {
        key(name);
        out_ += v ? fmt::format("{}", *v) : "null";
    }
    void number(const char* name, const std::optional<double>& v) {
        key(name);
        out_ += (v && std::isfinite(*v)) ? float_text(*v) : "null";
    }
    void boolean(const char* name, const std::optional<bool>& v) {
        key(name);
        out_ += v ? (*v ? "true" : "false") : "null";
    }
    void close() { out_ += first_ ? "{}" : "}"; }

  private:
    std::string& out_;
    bool first_ = true;
};

void write_leg(std::string& out, const OrderLeg& leg) {
    JournalWriter w(out);
    w.text("instrument", leg.instrument);
    w.text("positionEffect", leg.positionEffect);
    w.number("price", leg.price);
    w.number("legRatio", leg.legRatio);
    w.number("quantity", leg.quantity);
    w.number("filledQuantity", leg.filledQuantity);
    w.number("remainingQuantity", leg.remainingQuantity);
    w.number("averagePrice", leg.averagePrice);
    w.close();
}

}  // namespace

std::string order_to_journal_json(const Order& o) {
    std::string out;
    out.reserve(640);
    JournalWriter w(out);
    w.text("account", o.account);
    w.text("orderId", o.orderId);
    w.text("orderCode", o.orderCode);
    w.integer("version", o.version);
    w.text("clientOrderId", o.clientOrderId);
    w.text("actionCode", o.actionCode);
    w.integer("legCount", o.legCount);
    w.text("type", o.type);
    w.text("instrument", o.instrument);
    w.text("status", o.status);
    w.boolean("finalStatus", o.finalStatus);
    w.text("side", o.side);
    w.text("tif", o.tif);
    w.key("legs");
    if (o.legs) {
        out.push_back('[');
        for (size_t i = 0; i < o.legs->size(); ++i) {
            if (i) out.push_back(',');
            write_leg(out, (*o.legs)[i]);
        }
        out.push_back(']');
    } else {
        out += "null";
    }
    w.text("issueTime", o.issueTime);
    w.text("transactionTime", o.transactionTime);
    w.text("orderChainId", o.orderChainId);
    w.number("quantity", o.quantity);
    w.number("limitPrice", o.limitPrice);
    w.number("averagePrice", o.averagePrice);
    w.number("filledQuantity", o.filledQuantity);
    w.number("remainingQuantity", o.remainingQuantity);
    w.text("timeInForce", o.timeInForce);
    w.close();
    return out;
}

}  // namespace kestrel
