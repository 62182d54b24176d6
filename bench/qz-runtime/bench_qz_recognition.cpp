// Local recognition in process, without HTTP and the store: a first call on 10,000
// artifacts, one new artifact after that, and hostile messages of growing size (the
// time per megabyte must stay flat).
// Usage: bench_qz_recognition [artifacts]   (default 10,000)
//        bench_qz_recognition --mail [--owner <address>]... [--each] <folder>... : real mail, one artifact a file (the
//        app's artifact text), each folder recognised alone and then all together, with
//        the records found per folder, the time and the peak memory.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "labelled_mailbox.hpp"
#include "recognizer.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Takes its own copy to sort, so the caller's values keep their order. Of 20 values it returns
// element 10, the upper of the two middle ones, and for none it returns 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

using qz::bench::file_text;

// The labelled mailbox, copied until there are `n` messages.
std::vector<qz::Artifact> make_batch(std::size_t n) { return qz::bench::labelled_mailbox_copies(n); }

// Repeats one pattern until the body holds at least `bytes`, always adding whole pieces: "dots"
// adds 998 bytes a line, so 1 MiB (1,048,576) takes 1,051 lines and ends at 1,048,898 bytes. A
// kind not named here, such as "mixed", gets the last pattern.
std::string hostile(const std::string& kind, std::size_t bytes) {
  std::string body;
  body.reserve(bytes + 64);
  std::size_t k = 0;
  while (body.size() < bytes) {
    if (kind == "dots") body += std::string(997, '.') + "\n";
    else if (kind == "digits") body += std::string(998, char('0' + k % 10)) + "9.1/2:3," + "\n";
    else if (kind == "quotes") body += std::string(40, '>') + " On Mon, Gary <g@x.test> wrote:\n";
    else if (kind == "promises")
      body += "I'll send the report by Friday, 3/12 at 10 am for $1,200 per case, not 12 kegs. ";
    else body += "Re: Fwd: [Tag] =?UTF-8?Q?=C3=A8?= ((( \"\"\" <<<@@@>>> ,,,, ;;; 1.2.3.4 v9 Hall B ";
    ++k;
  }
  // The headers and the blank line that ends them come on top of the requested size.
  return "From: Sender <sender@hostile.test>\nTo: priya@example.test\nSubject: hostile\nDate: Mon, 4 Mar 2024 10:00:00 "
         "-0800\n\n" +
         body;
}

// The process's CPU time: on a shared machine the wall clock also counts other work.
double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Every file under `folder`, in name order, as artifacts numbered on from `next`.
std::vector<qz::Artifact> mail_folder(const fs::path& folder, std::size_t& next) {
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) files.push_back(e.path());
  // Directory iteration has no fixed order; sorting first gives the same file the same number on
  // every run over the same folder.
  std::sort(files.begin(), files.end());
  std::vector<qz::Artifact> out;
  for (const auto& f : files) {
    char ref[32];
    // `next` is the caller's counter and is raised before use: from 0 the first file becomes
    // artifact-000001, and the next folder carries on, so references stay unique when the folders
    // are joined. Even a 20-digit number fits the 32 bytes.
    std::snprintf(ref, sizeof ref, "artifact-%06zu", ++next);
    out.push_back({ref, f.filename().string(), file_text(f)});
  }
  return out;
}

// Pairs findings and artifacts by index, so `artifacts` must be the very list that was recognised,
// in the same order. The map prints the class totals in name order.
void print_classes(const qz::Findings& f, const std::vector<qz::Artifact>& artifacts, bool each) {
  std::map<std::string, std::size_t> count;
  for (std::size_t i = 0; i < f.artifacts.size(); ++i) {
    ++count[f.artifacts[i].mail_class];
    if (each) std::printf("    %s %s\n", f.artifacts[i].mail_class.c_str(), artifacts[i].label.c_str());
  }
  if (each) {
    for (const auto& c : f.conflicts)
      std::printf("    conflict %s / %s: \"%s\" (%s) against \"%s\" (%s)\n", c.project_key.c_str(), c.attribute.c_str(),
                  c.standing.quote.c_str(), c.standing.source_file.c_str(), c.contradicting.quote.c_str(),
                  c.contradicting.source_file.c_str());
    for (const auto& c : f.commitments)
      std::printf("    commitment %s: \"%s\" due \"%s\" (%s)\n", c.who_email.c_str(), c.what.c_str(), c.due.c_str(),
                  c.source_file.c_str());
  }
  std::printf("  %28s", "classes:");
  for (const auto& [c, n] : count) std::printf(" %s %zu", c.c_str(), n);
  std::printf("\n");
}

void print_counts(const char* what, const qz::Findings& f, std::size_t messages, double ms) {
  std::printf(
      "  %-28s %6zu messages %8.1f ms: %zu people, %zu organisations, %zu projects, %zu facts, "
      "%zu commitments, %zu conflicts\n",
      what, messages, ms, f.people.size(), f.organisations.size(), f.projects.size(), f.facts.size(),
      f.commitments.size(), f.conflicts.size());
}

// Goes through the arguments twice: first for the options, then for the folders, so an --owner or
// --each given after a folder still applies to it.
int real_mail(int argc, char** argv) {
  std::printf("qz-runtime local recognition of real mail (in process)\n");
  std::vector<qz::Artifact> all;
  std::size_t next = 0;
  qz::Owner owner;
  bool each = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--owner") == 0 && i + 1 < argc) owner.emails.push_back(argv[++i]);
    else if (std::strcmp(argv[i], "--each") == 0) each = true;
  }
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--each") == 0) continue;
    if (std::strcmp(argv[i], "--owner") == 0) {
      // Steps over the address as well, which would otherwise be opened as a folder.
      ++i;
      continue;
    }
    auto folder = mail_folder(argv[i], next);
    auto t = Clock::now();
    auto found = qz::recognize_local(folder, owner);
    // The elapsed time is worked out as an argument, before anything is printed, so output is not
    // part of it.
    print_counts(fs::path(argv[i]).filename().c_str(), found, folder.size(), ms_since(t));
    print_classes(found, folder, each);
    all.insert(all.end(), folder.begin(), folder.end());
  }
  auto t = Clock::now();
  // Recognises all the messages again from the start, this time as one batch, so that records can
  // be drawn from several folders.
  auto found = qz::recognize_local(all, owner);
  print_counts("all together", found, all.size(), ms_since(t));
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in KiB, so 524,288 prints as 512.0 MiB. It is the peak of the whole
  // process, with the mail texts and the single-folder passes included.
  std::printf("  peak resident memory %.1f MiB\n", double(usage.ru_maxrss) / 1024.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The switch counts only as the first argument; real_mail reads its own arguments from index 2
  // on.
  if (argc > 1 && std::strcmp(argv[1], "--mail") == 0) return real_mail(argc, argv);
  std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
  std::printf("qz-runtime local recognition benchmark (in process)\n");
  // The last 20 messages are held back from the first call and serve as the new arrivals further
  // down.
  auto batch = make_batch(n + 20);
  std::vector<qz::Artifact> first(batch.begin(), batch.begin() + static_cast<long>(n));

  qz::Recognizer recognizer;
  auto t = Clock::now();
  double cpu0 = cpu_ms();
  auto found = recognizer.recognize(first);
  double first_ms = ms_since(t);
  double first_cpu = cpu_ms() - cpu0;
  std::printf("  %-52s %9.1f ms (goal ≤ 2000 ms)\n", ("first call, " + std::to_string(n) + " artifacts").c_str(),
              first_ms);
  std::printf("  %-52s %9.1f ms\n", "  CPU time of that call (the figure on a busy machine)", first_cpu);
  std::printf("    %zu people, %zu organisations, %zu projects, %zu facts, %zu commitments, %zu conflicts\n",
              found.people.size(), found.organisations.size(), found.projects.size(), found.facts.size(),
              found.commitments.size(), found.conflicts.size());

  std::vector<double> one, one_cpu;
  std::size_t changed = 0;
  for (std::size_t k = 0; k < 20; ++k) {
    // Each call gets the whole list, grown by one: with n = 10,000 the first round passes 10,001
    // artifacts and the last 10,020. It has to be the same recognizer as in the first call, or
    // every round would time a first call again.
    first.push_back(batch[n + k]);
    auto t1 = Clock::now();
    double c1 = cpu_ms();
    auto delta = recognizer.recognize(first);
    one.push_back(ms_since(t1));
    one_cpu.push_back(cpu_ms() - c1);
    // Organisations and conflicts are not part of this sum.
    changed += delta.people.size() + delta.projects.size() + delta.facts.size() + delta.commitments.size();
  }
  std::printf("  %-52s %9.1f ms (goal ≤ 50 ms)\n", "one new artifact after that, median of 20", median(one));
  std::printf("  %-52s %9.1f ms\n", "  slowest of 20", *std::max_element(one.begin(), one.end()));
  std::printf("  %-52s %9.1f ms\n", "  CPU time, median of 20", median(one_cpu));
  std::printf("    %zu records new or changed over the 20 calls\n", changed);

  for (const char* kind : {"dots", "digits", "quotes", "promises", "mixed"}) {
    std::printf("  hostile message, %-8s", kind);
    for (std::size_t mb : {1, 2, 4}) {
      // The message is built before the clock starts; mb << 20 turns MiB into bytes, so 2 gives
      // 2,097,152.
      std::vector<qz::Artifact> one_message{{"artifact-000001", "hostile", hostile(kind, mb << 20)}};
      auto t2 = Clock::now();
      double c2 = cpu_ms();
      auto f = qz::recognize_local(one_message);
      double took = ms_since(t2);
      double cpu = cpu_ms() - c2;
      // Dividing by the size shows how the cost grows: 30 ms for 2 MiB is 15.0 ms/MiB. Linear work
      // keeps that figure level from 1 to 4 MiB, while quadratic work would double it at each
      // step.
      std::printf("  %zu MiB %7.1f ms (%6.1f ms/MiB, CPU %6.1f ms/MiB)", mb, took, took / double(mb), cpu / double(mb));
      (void)f;
    }
    std::printf("\n");
  }
  return 0;
}
