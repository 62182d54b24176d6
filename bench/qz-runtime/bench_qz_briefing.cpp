// The needs-me list in process, on the model the runtime keeps: the labelled mailbox
// copied up to 10,000 messages, recognised, then the briefing read — once for the
// messages (recognition does this before it answers), then the rules after each change.
// Usage: bench_qz_briefing [artifacts]   (default 10,000)
#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "briefing_view.hpp"
#include "labelled_mailbox.hpp"
#include "model.hpp"
#include "recognized_event.hpp"
#include "recognizer.hpp"

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Processor time of the whole process, summed over its threads, so a figure above the wall time
// means several threads worked at once. Callers use the difference of two readings; 2 s and
// 500,000,000 ns read as 2500.0.
double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10'000;
  // Set before the model is given any date, so local-time conversions do not depend on the
  // machine's zone; tzset makes the C library take up the new value.
  setenv("TZ", "UTC", 1);
  tzset();
  qz::Model model;
  model.apply({{"ev", "owner"}, {"email", "priya.raman@tidewaterbrewing.com"}, {"name", "Priya Raman"}});
  model.apply({{"ev", "briefing"},
               {"days", "Weekdays"},
               {"time", "07:30"},
               {"work_start", "08:00"},
               {"work_end", "18:30"},
               {"rules", "broken_commitment,blocked_project,one_on_one_prep,decision_needed,new_escalation"},
               {"as_of", "2024-04-01"}});
  auto batch = qz::bench::labelled_mailbox_copies(n, true);
  std::vector<std::string> refs;
  for (const auto& a : batch) {
    model.apply({{"ev", "artifact"},
                 {"artifact_ref", a.ref},
                 {"prospect_ref", "p"},
                 {"label", a.label},
                 {"raw_content", a.raw}});
    refs.push_back(a.ref);
  }
  qz::Recognizer recognizer;
  // The owner is read out of the model, so the owner event above has to be applied before this
  // line.
  recognizer.set_owner(model.owner);
  auto t = Clock::now();
  auto findings = recognizer.recognize(batch);
  model.apply(qz::recognized_event(model, findings, refs, {}));
  std::printf("recognition of %zu artifacts: %.0f ms (not the briefing's; for scale)\n", n, ms_since(t));

  qz::BriefingView view;
  // The same day as the briefing's as_of, a Monday, at 9 * 60 = 540 minutes (09:00), inside the
  // 08:00 to 18:30 working hours set above.
  const qz::briefing::LocalTime now{{2024, 4, 1}, 9 * 60};
  t = Clock::now();
  double cpu = cpu_ms();
  // Called on its own before needs_me, so that reading the messages is timed apart from building
  // the list.
  view.read_new_mail(model);
  std::printf("reading %zu messages for the briefing (once, inside the recognition pass): %.1f ms, cpu %.1f ms\n", n,
              ms_since(t), cpu_ms() - cpu);

  t = Clock::now();
  cpu = cpu_ms();
  auto first = view.needs_me(model, now);
  std::printf("needs-me list after recognition: %.1f ms, cpu %.1f ms (goal <= 50 ms)\n", ms_since(t), cpu_ms() - cpu);
  std::map<std::string, int> by_rule;
  for (const auto& item : first.at("items").as_array()) ++by_rule[std::string(item.at("rule").as_string())];
  std::printf("  items:");
  for (const auto& [rule, count] : by_rule) std::printf(" %s %d", rule.c_str(), count);
  std::printf(" (of %zu commitments, %zu projects, %zu people, %zu facts)\n", model.lists["commitments"].size(),
              model.lists["articles"].size(), model.lists["identities"].size(), model.lists["facts"].size());

  // The owner's word on a commitment changes the model: the rules run again.
  std::string ref;
  // Takes the first commitment and stops; when there is none, ref stays empty and the loop below
  // runs no round.
  for (const auto& c : model.lists["commitments"]) {
    ref = std::string(c.at("commitment_ref").as_string());
    break;
  }
  std::vector<double> again;
  std::vector<double> again_cpu;
  // Even rounds write 2024-03-01, before `now`, and odd rounds 2024-04-02, after it, so no round
  // repeats the date of the one before.
  for (int round = 0; round < 20 && !ref.empty(); ++round) {
    model.apply({{"ev", "commitment"},
                 {"commitment_ref", ref},
                 {"change", "snoozed"},
                 {"until", round % 2 ? "2024-04-02" : "2024-03-01"}});
    // The clock starts after apply, so the figures cover the list alone and not the change to the
    // model.
    t = Clock::now();
    cpu = cpu_ms();
    view.needs_me(model, now);
    again.push_back(ms_since(t));
    again_cpu.push_back(cpu_ms() - cpu);
  }
  std::sort(again.begin(), again.end());
  std::sort(again_cpu.begin(), again_cpu.end());
  // Without a round there is no middle or last element to read. With 20 rounds the median is
  // element 10, the upper of the two middle ones; wall and CPU times were sorted separately, so
  // their medians can come from different rounds.
  if (!again.empty())
    std::printf("after each change, median / slowest of %zu: %.1f / %.1f ms, median cpu %.1f ms\n", again.size(),
                again[again.size() / 2], again.back(), again_cpu[again_cpu.size() / 2]);
  // Nothing was applied since the last round, so this times a repeated call on the same model and
  // the same `now`.
  t = Clock::now();
  view.needs_me(model, now);
  std::printf("unchanged model, again: %.2f ms\n", ms_since(t));
  return 0;
}
