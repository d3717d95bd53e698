// Declension of a phrase against a large pad: every word scans the pad, which
// the words share, against the same scan with the pad copied for each word
// (how sklon_word once took it). Both decline the same phrase to the same
// text; the cases alternate, five runs each, and the figure is the ratio of
// the medians (target: sharing is no slower).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "declension/declension.h"
#include "velto_test/bench_figure.h"

namespace {

constexpr int kRules = 100000;
constexpr int kRuns = 5;

// kRules rules "<ending>|<form>|..." whose endings no word of the phrase
// has, then the rules that decline it: every word scans the whole pad.
const std::string& pad()
{
    static const std::string text = [] {
        std::string p = "\n";
        for (int i = 0; i < kRules; ++i)
            p += "zq" + std::to_string(i) + "|a" + std::to_string(i) + "|b|c|d|e\n";
        p += "ов|ова|ову|ова|овым|ове\nа|ы|е|у|ой|е\n";
        return p;
    }();
    return text;
}

const std::string kPhrase = "Иванов Петров Сидорова Кузнецов, Смирнова и Попов";

// The landed form: the pad handed to each word by value.
std::string declineCopyingThePad(const std::string& phrase, int caseNumber, const std::string& pad)
{
    std::string result;
    size_t pos = 0;
    while (pos < phrase.size()) {
        const size_t end = std::min(phrase.find_first_of(" ,", pos), phrase.size());
        std::string word = phrase.substr(pos, end - pos);
        sklon_word(word, caseNumber, std::string(pad));
        result += word;
        const size_t next = std::min(phrase.find_first_not_of(" ,", end), phrase.size());
        result += phrase.substr(end, next - end);
        pos = next;
    }
    return result;
}

void BM_SharedPad(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(declinePhrase(kPhrase, 2, pad()));
}

void BM_PadCopiedPerWord(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(declineCopyingThePad(kPhrase, 2, pad()));
}

// Median of the per-iteration times of the runs.
class Medians : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration)
                times[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
    }
    double median(const std::string& name)
    {
        std::vector<double>& t = times[name];
        std::sort(t.begin(), t.end());
        return t.empty() ? 0 : t[t.size() / 2];
    }
    std::map<std::string, std::vector<double>> times;
};

} // namespace

int main(int argc, char** argv)
{
    if (declinePhrase(kPhrase, 2, pad()) != declineCopyingThePad(kPhrase, 2, pad()) ||
        declinePhrase(kPhrase, 2, pad()) == kPhrase) {
        std::fprintf(stderr, "declension_bench: the two forms decline differently\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    for (int i = 0; i < kRuns; ++i) {
        benchmark::RegisterBenchmark("BM_PadCopiedPerWord", BM_PadCopiedPerWord)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BM_SharedPad", BM_SharedPad)->Unit(benchmark::kMicrosecond);
    }
    Medians reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double copied = reporter.median("BM_PadCopiedPerWord");
    const double shared = reporter.median("BM_SharedPad");
    const std::string rules = std::to_string(kRules);
    velto_test::bench_figure(("phrase of 7 words, pad of " + rules + " rules, shared, median of 5").c_str(), shared,
                             " us");
    velto_test::bench_figure("phrase of 7 words, pad copied per word, median of 5", copied, " us");
    velto_test::bench_figure("declension: copied / shared", copied / shared, "x", ">=", 1.0);
    return 0;
}
