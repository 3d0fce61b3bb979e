// Answers of the DXtrade REST calls: what each decoder makes of the body, and what of it the
// trader then sees on the screen (status line, order form message, tables).
//
// Input: one selector byte, then the answer body (for the cookie case: Set-Cookie values, one per
// line).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dxtrade/cookie_jar.hpp"
#include "dxtrade/http_client.hpp"
#include "dxtrade/login.hpp"
#include "dxtrade/market_answers.hpp"
#include "run.hpp"
#include "screen_check.hpp"

namespace {

using namespace kestrel;

enum class Answer : std::uint8_t {
    LoginPage,    // GET of the base URL: the CSRF token
    LoginResult,  // POST /api/auth/login
    SetCookies,   // Set-Cookie values of any answer
    Suggestions,  // GET /api/suggest
    Instrument,   // GET /api/instruments/info
    OrderAnswer,  // POST /api/orders/single, DELETE /api/orders/cancel, POST /api/positions/close
    ErrorStatus,  // any call answered with an error status
    Count,
};

// A header value that would let the body add headers or cut the request.
bool header_safe(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    for (;;) {
        const std::size_t end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) return lines;
        text.remove_prefix(end + 1);
    }
}

// The screen with `text` where the program shows the outcome of a call.
void show(tui::App& app, const std::string& text) {
    app.status = text;
    fuzz::expect_clean_screen(app);
    app.mode = tui::Mode::OrderForm;
    app.order_entry.message = text;
    fuzz::expect_clean_screen(app);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto answer = static_cast<Answer>(data[0] % static_cast<std::uint8_t>(Answer::Count));
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    tui::App app{Config{}};

    switch (answer) {
        case Answer::LoginPage:
            fuzz::expect(header_safe(dxtrade::extract_csrf(body)),
                         "CSRF token from the login page would break the request headers");
            break;
        case Answer::LoginResult:
            if (auto accepted = dxtrade::read_login_answer(body); !accepted) {
                show(app, "Connection failed: " + accepted.error().display());
            }
            break;
        case Answer::SetCookies: {
            dxtrade::CookieJar jar;
            jar.merge_set_cookies(lines_of(body));
            fuzz::expect(header_safe(jar.to_header_string()),
                         "Set-Cookie values would break the Cookie header");
            break;
        }
        case Answer::Suggestions:
            if (auto suggestions = dxtrade::read_suggestions(body); !suggestions) {
                show(app, "Search error: " + suggestions.error().display());
            }
            break;
        case Answer::Instrument: {
            auto instrument = dxtrade::read_instrument_info(body);
            if (!instrument) {
                show(app, "Instrument error: " + instrument.error().display());
                break;
            }
            // Shown through the positions and quotes that name it.
            Account account;
            account.id = "A1";
            account.paper_money = true;
            Position position;
            position.uid = "1";
            position.quantity = 1;
            position.positionKey = PositionKey{.instrumentId = instrument->id, .positionCode = "1"};
            app.state.apply(AccountsEvent{{account}, account});
            app.state.apply(InstrumentsEvent{{*instrument}});
            app.state.apply(PositionsEvent{"A1", {position}});
            tui::tick(app);
            app.positions_table.selected = 0;
            tui::tick(app);
            fuzz::expect_clean_screen(app);
            break;
        }
        case Answer::OrderAnswer:
            show(app, "Sent: " + body);
            break;
        case Answer::ErrorStatus: {
            dxtrade::HttpFailure failure;
            failure.response.emplace();
            failure.response->status = 400 + data[0];
            failure.response->url = "https://platform.test/api/orders/single";
            failure.response->requested_url = failure.response->url;
            failure.response->body = body;
            show(app, "Error: " + failure.to_error().display());
            break;
        }
        case Answer::Count:
            break;
    }
    return 0;
}
