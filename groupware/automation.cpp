#include "groupware/automation.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "common/utf.h"
#include "groupware/busy.h"
#include "platform/codepage.h"
#include "platform/system.h"

namespace quenlow::gw {

std::string ErrorText(Outcome outcome, std::string_view member,
                      const CallError& error) {
  if (outcome == Outcome::kUnknownName) {
    return "Method '" + std::string(member) + "' not supported by automation object";
  }
  std::string text = WideToAnsi(error.description);
  while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
  if (!text.empty()) return text;
  text = WideToAnsi(utf::ToUtf16(sys::ErrorText(error.code)));
  if (!text.empty()) return text;
  char buf[32];
  std::snprintf(buf, sizeof buf, "OLE error %.8X", static_cast<unsigned>(error.code));
  return buf;
}

ObjectRef ObjectRef::Create(Activator& activator, std::string_view progid,
                            StringEncoding encoding) {
  DispatchPtr object;
  CallError error;
  Outcome outcome = activator.Create(AnsiToWide(progid), &object, &error);
  if (outcome != Outcome::kOk) throw AutomationError(ErrorText(outcome, progid, error));
  if (!object) throw AutomationError(kNoObjectText);
  return ObjectRef(std::move(object), encoding);
}

ObjectRef ObjectRef::Read(std::string_view member) const {
  return Invoke(member, CallKind::kRead, {});
}

ObjectRef ObjectRef::Call(std::string_view member,
                          std::initializer_list<Arg> args) const {
  return Invoke(member, CallKind::kCall, args);
}

namespace {

// A text longer than this goes to a backend that converts long texts
// itself as a source rather than as a wide copy, and is compared on its way
// back against what it was made from rather than against a copy of it.
constexpr size_t kLongBytes = 1 << 15;

// A long string argument for a backend that converts it itself: the text
// goes from the caller's bytes straight into what the backend sends.
class LongText final : public TextSource {
 public:
  LongText(StringEncoding encoding, const Arg& arg)
      : encoding_(encoding), parts_(arg.as_parts()), arg_(arg) {}
  LongText(const LongText&) = delete;
  LongText& operator=(const LongText&) = delete;

  size_t Units() const override {
    size_t units = 0;
    ForEachWidePiece(encoding_, parts_, [&](std::u16string_view piece) {
      units += piece.size();
      return true;
    });
    return units;
  }
  void Write(std::span<char16_t> out) const override {
    ForEachWidePiece(encoding_, parts_, [&](std::u16string_view piece) {
      const size_t n = std::min(piece.size(), out.size());
      piece.copy(out.data(), n);
      out = out.subspan(n);
      return !out.empty();
    });
  }
  // As for a short variable: bytes the server left as they were stay the
  // caller's own.
  void Returned(std::u16string_view text) override {
    if (!arg_.variable() || ConvertsTo(encoding_, parts_, text)) return;
    FromWide(encoding_, text, arg_.variable());
    arg_.NoteChanged();
  }

 private:
  StringEncoding encoding_;
  std::span<const std::string_view> parts_;
  const Arg& arg_;
};

size_t BytesOf(const Arg& a) {
  size_t n = 0;
  for (std::string_view part : a.as_parts()) n += part.size();
  return n;
}

}  // namespace

ObjectRef ObjectRef::Invoke(std::string_view member, CallKind kind,
                            std::initializer_list<Arg> args) const {
  if (!object_) throw AutomationError(kNoObjectText);
  std::vector<WireArg> wire(args.size());
  // What went out in each by-reference string, to tell whether the server
  // changed it.
  std::vector<std::u16string> sent(args.size());
  // A backend that converts long texts itself gets them as sources, made
  // once for all the call's attempts.
  const bool sources = object_->TakesTextSources();
  std::vector<std::unique_ptr<LongText>> longs;
  const std::u16string name = AnsiToWide(member);
  DispatchPtr result;
  CallError error;
  Outcome outcome;
  // A call the server turned away was never carried out, so it goes out
  // again, exactly as first sent: a failed attempt may have written into
  // its arguments.
  busy::Retry retry;
  do {
    size_t i = 0;
    size_t next_long = 0;
    for (const Arg& a : args) {
      WireArg& w = wire[i];
      w.type = a.type();
      w.source = nullptr;
      if (a.type() == WireArg::Type::kInt) {
        w.number = a.number();
        w.text.clear();
      } else if (sources && BytesOf(a) > kLongBytes) {
        if (next_long == longs.size()) longs.push_back(std::make_unique<LongText>(encoding_, a));
        w.source = longs[next_long++].get();
        w.text.clear();
      } else {
        if (!a.parts().empty()) {
          JoinedToWide(encoding_, a.parts(), &w.text);
        } else {
          ToWide(encoding_, a.value(), &w.text);
        }
        if (a.variable() && BytesOf(a) <= kLongBytes) sent[i] = w.text;
      }
      ++i;
    }
    outcome = object_->Invoke(name, kind, wire, &result, &error);
  } while (outcome == Outcome::kFailed && retry.Again(error.code));
  // A variable the server left as it was keeps its own bytes: no trip
  // through the encoding and back, which would cost the time of the
  // conversion and could change bytes the encoding has no character for.
  if (outcome == Outcome::kOk) {
    size_t i = 0;
    for (const Arg& a : args) {
      const WireArg& w = wire[i];
      if (a.variable() && !w.source) {
        const bool same = BytesOf(a) <= kLongBytes ? w.text == sent[i]
                                                   : ConvertsTo(encoding_, a.as_parts(), w.text);
        if (!same) {
          FromWide(encoding_, w.text, a.variable());
          a.NoteChanged();
        }
      }
      ++i;
    }
  }
  if (outcome != Outcome::kOk) {
    throw AutomationError(ErrorText(outcome, member, error),
                          outcome == Outcome::kFailed && MayHaveBeenCarriedOut(error.code));
  }
  return ObjectRef(std::move(result), encoding_);
}

}  // namespace quenlow::gw
