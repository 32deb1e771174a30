#include "standin/faults.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "common/ascii.h"
#include "common/utf.h"
#include "common/utf8_path.h"

namespace quenlow::standin {
namespace {

// In the order of the Member enumerators: MemberName indexes this table by enumerator, and the
// parser compares a found position with Member::kFieldsAdd.
constexpr const char* kNames[kMemberCount] = {
    "session.Login",   "session.RootAccount",       "account.AddressBooks",
    "books.Add",       "books.item",                "book.AddressBookEntries",
    "entries.Add",     "entry.Fields",              "fields.add",
};

// Case is ignored for ASCII letters; index is left alone when no name matches.
bool FindMember(std::string_view name, size_t* index) {
  for (size_t i = 0; i < kMemberCount; ++i) {
    if (ascii::EqualIgnoringCase(name, std::string_view(kNames[i]))) {
      *index = i;
      return true;
    }
  }
  return false;
}

// Decimal digits alone, at most nine of them, leading zeros included: any
// nine fit in 32 bits, and a longer number is refused whatever its value.
bool ParseNumber(std::string_view digits, uint32_t* out) {
  return digits.size() <= 9 && ascii::ParseWhole(digits, out);
}

// "M<separator>N": a known member M and a number N from 1.
bool MemberAndCount(std::string_view term, char separator, size_t* index, uint32_t* n) {
  // With '@', "books.Add@3" gives index 3 and n 3. The outputs may have been changed even when the
  // result is false.
  const size_t at = term.find(separator);
  return at != std::string_view::npos && FindMember(term.substr(0, at), index) &&
         ParseNumber(term.substr(at + 1), n) && *n != 0;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

constexpr std::string_view kTextPrefix = "text:";

// Where the term at the start of `list` ends: at the first comma, except
// that a description (text:) may hold commas escaped with a backslash, as
// server messages often do.
size_t TermEnd(std::string_view list) {
  // The list has not been trimmed yet, so leading blanks are passed over here; otherwise " text:"
  // would go unrecognised and its term would be cut at an escaped comma.
  const bool escapes = TrimLeft(list).substr(0, kTextPrefix.size()) == kTextPrefix;
  for (size_t i = 0; i < list.size(); ++i) {
    // The character after a backslash is skipped whatever it is, so "text:M=a\,b,create" ends at
    // index 11, the second comma, while after a doubled backslash a comma does end the term.
    // Unescape judges later whether the escape was valid.
    if (escapes && list[i] == '\\' && i + 1 < list.size()) {
      ++i;
    } else if (list[i] == ',') {
      return i;
    }
  }
  return std::string_view::npos;
}

// "\," and "\\" to a comma and a backslash; false for any other escape.
bool Unescape(std::string_view escaped, std::string* out) {
  out->clear();
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '\\') {
      out->push_back(escaped[i]);
      continue;
    }
    // The end is tested first, so a lone trailing backslash is refused without reading past it.
    if (i + 1 == escaped.size() || (escaped[i + 1] != ',' && escaped[i + 1] != '\\'))
      return false;
    out->push_back(escaped[++i]);
  }
  return true;
}

}  // namespace

const char* MemberName(Member member) { return kNames[static_cast<size_t>(member)]; }

void WaitMilliseconds(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

namespace {

bool FileExists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(utf::PathFromUtf8(path), ignored);
}

}  // namespace

void HoldUntilReleased(const std::string& release) {
  // Looked for every few milliseconds: the release shows within a
  // scheduler tick, and the held call costs the machine nothing meanwhile.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kHoldLimitSeconds);
  while (!FileExists(release) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void EndProcessNow() {
  // No exit handlers, no flushing, no goodbye to the client: whatever the
  // store holds is what a crash would have left.
#ifdef _WIN32
  ::TerminateProcess(::GetCurrentProcess(), kExitFaultStatus);
#else
  ::_exit(kExitFaultStatus);
#endif
  // Reached only if the call above comes back, so that control still does not return to the
  // caller.
  std::abort();
}

bool MemberFaults::Fails(uint32_t n) const {
  if (fail_always || (fail_from != 0 && n >= fail_from)) return true;
  for (uint32_t at : fail_at) {
    if (at == n) return true;
  }
  return false;
}

uint32_t MemberFaults::BusyTimes(uint32_t n) const {
  uint32_t times = 0;
  for (const Busy& b : busy) {
    if (b.call == n) times += b.times;
  }
  return times;
}

bool ParseFaults(std::string_view terms, Faults* faults, std::string* error) {
  *faults = Faults();
  while (!terms.empty()) {
    size_t comma = TermEnd(terms);
    std::string_view term = Trim(terms.substr(0, comma));
    terms = comma == std::string_view::npos ? std::string_view() : terms.substr(comma + 1);
    if (term.empty()) continue;

    auto bad = [&](const char* why) {
      *error = "Bad fault term \"" + std::string(term) + "\": " + why;
      return false;
    };
    size_t index = 0;
    if (term == "create") {
      faults->create = true;
      continue;
    }
    if (term.substr(0, kTextPrefix.size()) == kTextPrefix) {
      std::string_view rest = term.substr(kTextPrefix.size());
      size_t eq = rest.find('=');
      if (eq == std::string_view::npos || !FindMember(rest.substr(0, eq), &index))
        return bad("expected text:M=TEXT with a known member M");
      std::string description;
      if (!Unescape(rest.substr(eq + 1), &description))
        return bad("a backslash in TEXT stands before a comma or a backslash only");
      if (description.empty()) return bad("text missing after =");
      faults->members[index].fail_text = std::move(description);
    } else if (term.substr(0, 6) == "empty:") {
      if (!FindMember(term.substr(6), &index)) return bad("unknown member after empty:");
      faults->members[index].empty = true;
    } else if (term.substr(0, 8) == "rewrite:") {
      std::string_view rest = term.substr(8);
      size_t eq = rest.find('=');
      if (eq == std::string_view::npos) return bad("expected rewrite:M=VALUE");
      if (!FindMember(rest.substr(0, eq), &index)) return bad("unknown member after rewrite:");
      // Two values for one member would leave the outcome to term order.
      if (faults->members[index].rewrite) return bad("a second rewrite of the same member");
      faults->members[index].rewrite = utf::ToUtf16(rest.substr(eq + 1));
    } else if (term.substr(0, 6) == "delay:") {
      uint32_t ms = 0;
      if (!MemberAndCount(term.substr(6), '=', &index, &ms)) {
        return bad("expected delay:M=MS with MS from 1");
      }
      faults->members[index].delay_ms = ms;
    } else if (term.substr(0, 5) == "exit:") {
      uint32_t n = 0;
      if (!MemberAndCount(term.substr(5), '@', &index, &n)) {
        return bad("expected exit:M@N with N from 1");
      }
      uint32_t& first = faults->members[index].exit_at;
      if (first == 0 || n < first) first = n;
    } else if (term.substr(0, 5) == "lost:") {
      uint32_t n = 0;
      if (!MemberAndCount(term.substr(5), '@', &index, &n)) {
        return bad("expected lost:M@N with N from 1");
      }
      faults->members[index].lost_at.push_back(n);
    } else if (term.substr(0, 5) == "busy:") {
      std::string_view rest = term.substr(5);
      const size_t eq = rest.find('=');
      uint32_t n = 0, times = 0;
      if (eq == std::string_view::npos || !MemberAndCount(rest.substr(0, eq), '@', &index, &n) ||
          !ParseNumber(rest.substr(eq + 1), &times) || times == 0) {
        return bad("expected busy:M@N=K with N and K from 1");
      }
      faults->members[index].busy.push_back({n, times});
    } else if (term.substr(0, 5) == "hold:") {
      std::string_view rest = term.substr(5);
      const size_t eq = rest.find('=');
      uint32_t n = 0;
      if (eq == std::string_view::npos || !MemberAndCount(rest.substr(0, eq), '@', &index, &n) ||
          eq + 1 == rest.size()) {
        return bad("expected hold:M@N=PATH with N from 1");
      }
      faults->members[index].hold.push_back({n, std::string(rest.substr(eq + 1))});
    } else if (size_t eq = term.find('='); eq != std::string_view::npos) {
      if (!FindMember(term.substr(0, eq), &index) ||
          index != static_cast<size_t>(Member::kFieldsAdd)) {
        return bad("only fields.add=NAME takes a name");
      }
      if (eq + 1 == term.size()) return bad("field name missing");
      faults->refused_fields.push_back(utf::ToUtf16(term.substr(eq + 1)));
    } else if (size_t at = term.find('@'); at != std::string_view::npos) {
      if (!FindMember(term.substr(0, at), &index)) return bad("unknown member before @");
      std::string_view digits = term.substr(at + 1);
      // M@N+ fails the Nth call and every one after it.
      bool onward = !digits.empty() && digits.back() == '+';
      if (onward) digits.remove_suffix(1);
      uint32_t n = 0;
      if (!ParseNumber(digits, &n) || n == 0) return bad("expected a call number from 1 after @");
      if (onward) {
        uint32_t& from = faults->members[index].fail_from;
        if (from == 0 || n < from) from = n;
      } else {
        faults->members[index].fail_at.push_back(n);
      }
    } else if (FindMember(term, &index)) {
      faults->members[index].fail_always = true;
    } else {
      return bad("expected create, M, M@N, M@N+, fields.add=NAME, empty:M, rewrite:M=VALUE, "
                 "text:M=TEXT, delay:M=MS, exit:M@N, lost:M@N, busy:M@N=K or hold:M@N=PATH");
    }
    faults->any = true;
  }
  return true;
}

}  // namespace quenlow::standin
