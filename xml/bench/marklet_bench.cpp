// Parse and serialise a users-file-shaped document with Marklet and with
// libxml2 in the same run, and print Marklet's time divided by libxml2's.
//
// Document: root with attribute "hid", element "users", N children "u"
// with attributes d, u, p (base64 of 2000 bytes), ke, k (base64 of 2347
// bytes), kp.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "xml/marklet.h"

namespace {

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 131 + seed);
  return v;
}

// The text of a users file with `entries` entries, as Marklet writes it.
const std::string& UsersText(size_t entries) {
  static std::map<size_t, std::string> cache;
  auto found = cache.find(entries);
  if (found != cache.end()) return found->second;
  Marklet::XMLDocument doc;
  auto& root = doc.GetRootElement();
  root.FindVariable("hid", true)->SetValue("\\\\?\\hid#vid_1050&pid_0407&mi_01#8&2e1c9c8&0&0000");
  auto users = root.FindElement("users", true);
  for (size_t i = 0; i < entries; ++i) {
    Marklet::XMLElement u("u");
    u.FindVariable("d", true)->SetValue("DOMAIN");
    u.FindVariable("u", true)->SetValue("user" + std::to_string(i));
    const auto p = Bytes(2000, static_cast<uint8_t>(i));
    u.FindVariable("p", true)->SetBinaryValue(p.data(), p.size());
    u.FindVariable("ke", true)->SetValue("2347");
    const auto k = Bytes(2347, static_cast<uint8_t>(i + 1));
    u.FindVariable("k", true)->SetBinaryValue(k.data(), k.size());
    u.FindVariable("kp", true)->SetValue("0");
    users->AddElement(u);
  }
  return cache[entries] = doc.Serialize();
}

constexpr int kLibxmlOptions = XML_PARSE_HUGE | XML_PARSE_NONET;

void SetCounters(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(UsersText(static_cast<size_t>(state.range(0))).size()));
  state.counters["entries"] = static_cast<double>(state.range(0));
}

void MarkletParse(benchmark::State& state) {
  const std::string& text = UsersText(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    Marklet::XMLDocument doc(text.data(), text.size());
    benchmark::DoNotOptimize(doc.GetRootElement().GetChildren().data());
  }
  SetCounters(state);
}

void Libxml2Parse(benchmark::State& state) {
  const std::string& text = UsersText(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                kLibxmlOptions);
    benchmark::DoNotOptimize(doc);
    xmlFreeDoc(doc);
  }
  SetCounters(state);
}

void MarkletSerialize(benchmark::State& state) {
  const std::string& text = UsersText(static_cast<size_t>(state.range(0)));
  Marklet::XMLDocument doc(text.data(), text.size());
  for (auto _ : state) {
    std::string out = doc.Serialize();
    benchmark::DoNotOptimize(out.data());
  }
  SetCounters(state);
}

void Libxml2Serialize(benchmark::State& state) {
  const std::string& text = UsersText(static_cast<size_t>(state.range(0)));
  xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                              kLibxmlOptions);
  for (auto _ : state) {
    xmlChar* out = nullptr;
    int size = 0;
    xmlDocDumpMemory(doc, &out, &size);
    benchmark::DoNotOptimize(out);
    xmlFree(out);
  }
  xmlFreeDoc(doc);
  SetCounters(state);
}

#define USERS_SIZES Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)
BENCHMARK(MarkletParse)->USERS_SIZES;
BENCHMARK(Libxml2Parse)->USERS_SIZES;
BENCHMARK(MarkletSerialize)->USERS_SIZES;
BENCHMARK(Libxml2Serialize)->USERS_SIZES;

// Keeps each run's time per iteration for the summary.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // With repetitions the median is kept, else the single run.
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        times[name] = run.GetAdjustedCPUTime();
        medians.insert(name);
      } else if (run.run_type == Run::RT_Iteration && medians.count(name) == 0) {
        times[name] = run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    std::printf("\nMarklet CPU time / libxml2 CPU time (below 1.0: Marklet is faster)\n");
    std::printf("%-10s %10s %10s   %s\n", "entries", "parse", "serialise", "Marklet ms per 1000 entries (parse, serialise)");
    for (const char* entries : {"10", "1000", "10000"}) {
      const double parse = Ratio("Parse", entries);
      const double serialise = Ratio("Serialize", entries);
      const double n = std::stod(entries);
      std::printf("%-10s %10.3f %10.3f   %.3f, %.3f\n", entries, parse, serialise,
                  Time("MarkletParse", entries) * 1000.0 / n,
                  Time("MarkletSerialize", entries) * 1000.0 / n);
    }
  }

 private:
  double Time(const std::string& name, const char* entries) const {
    const auto found = times.find(name + "/" + entries);
    return found == times.end() ? 0.0 : found->second;
  }
  double Ratio(const std::string& operation, const char* entries) const {
    const double theirs = Time("Libxml2" + operation, entries);
    return theirs > 0 ? Time("Marklet" + operation, entries) / theirs : 0.0;
  }

  std::map<std::string, double> times;
  std::set<std::string> medians;
};

}  // namespace

int main(int argc, char** argv) {
  xmlInitParser();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  xmlCleanupParser();
  return 0;
}
