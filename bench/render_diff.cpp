// Cost of turning a frame into terminal output: building the cell buffer, diffing it against
// the previous frame and encoding the changed cells. Reported per pass: bytes written.
#include <benchmark/benchmark.h>

#include <string>

#include "term/screen_writer.hpp"
#include "term/widgets.hpp"

namespace {

using namespace kestrel::term;

constexpr Rect kScreen{0, 0, 200, 60};

// Runs passes that alternate between the frames `draw(frame, pass)` produces and reports the
// bytes each pass would write to the terminal. Extend by passing another draw function.
template <typename Draw>
void measure_passes(benchmark::State& state, Draw&& draw) {
    ScreenWriter writer;
    Buffer buffer(kScreen);
    {
        Frame first(buffer);
        draw(first, std::size_t{0});
        writer.render(buffer);  // the screen now shows pass 0
    }
    std::size_t pass = 1;
    std::size_t bytes = 0;
    for (auto _ : state) {
        buffer.reset();
        Frame frame(buffer);
        draw(frame, pass);
        bytes += writer.render(buffer).size();
        ++pass;
    }
    state.counters["bytes_per_pass"] =
        benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
}

// Every cell filled with text in one of two looks, so that odd and even passes differ in every
// cell's symbol and style.
void full_screen(Frame& f, std::size_t variant) {
    const bool odd = variant % 2 == 1;
    const Style style = odd ? fg(Color::Green).with_bold() : fg(Color::Red).with_bg(Color::Blue);
    const std::string row(f.area().width, odd ? 'x' : 'o');
    for (std::uint16_t y = 0; y < f.area().height; ++y) {
        f.buffer().set_string(0, y, row, style);
    }
}

void BM_IdlePass(benchmark::State& state) {
    measure_passes(state, [](Frame& f, std::size_t) { full_screen(f, 0); });
}
BENCHMARK(BM_IdlePass);

void BM_FullyChangedPass(benchmark::State& state) { measure_passes(state, full_screen); }
BENCHMARK(BM_FullyChangedPass);

// A table-heavy screen where one row's figure changes per pass, the usual case while trading.
void BM_TableOneRowChanges(benchmark::State& state) {
    measure_passes(state, [](Frame& f, std::size_t pass) {
        std::vector<Row> rows;
        for (int i = 0; i < 100; ++i) {
            const auto qty = i == 0 ? pass % 1000 : static_cast<std::size_t>(i);
            rows.push_back(Row({Line("SYM" + std::to_string(i), fg(Color::White).with_bold()),
                                Line(std::to_string(qty) + ".0", fg(Color::Green)), Line("12.34"),
                                Line("WORKING", fg(Color::Cyan))}));
        }
        Table table(std::move(rows), {Constraint::percentage(25), Constraint::percentage(25),
                                      Constraint::percentage(25), Constraint::percentage(25)});
        table.header(Row({"Symbol", "Qty", "Price", "Status"}).style(fg(Color::Yellow).with_bold()))
            .block(Block::bordered().title(" Orders ").border_style(fg(Color::Cyan)))
            .highlight_style(fg(Color::White).with_bg(Color::Blue).with_bold());
        TableState selection;
        selection.select(0);
        f.render_stateful_widget(table, f.area(), selection);
    });
}
BENCHMARK(BM_TableOneRowChanges);

}  // namespace

BENCHMARK_MAIN();
