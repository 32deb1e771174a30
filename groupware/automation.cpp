#include "groupware/automation.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "common/text_pieces.h"
#include "common/utf.h"
#include "groupware/busy.h"
#include "groupware/client_texts.h"
#include "platform/codepage.h"
#include "platform/system.h"

namespace quenlow::gw {

std::string ErrorText(Outcome outcome, std::string_view member,
                      const CallError& error) {
  if (outcome == Outcome::kUnknownName) {
    return UnknownMemberText(member);
  }
  std::string text = WideToAnsi(error.description);
  while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
  if (!text.empty()) return text;
  text = WideToAnsi(utf::ToUtf16(sys::ErrorText(error.code)));
  if (!text.empty()) return text;
  return CodeOnlyText(error.code);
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

// A long string argument for a backend that converts it itself: the text
// goes from the caller's bytes straight into what the backend sends.
class ArgTextSource final : public TextSource {
 public:
  ArgTextSource(const TextPieces& text, const Arg& arg) : text_(text), arg_(arg) {}
  ArgTextSource(const ArgTextSource&) = delete;
  ArgTextSource& operator=(const ArgTextSource&) = delete;

  size_t Units() const override {
    size_t units = 0;
    ForEachWidePiece(text_, [&](std::u16string_view piece) {
      units += piece.size();
      return true;
    });
    return units;
  }
  void Write(std::span<char16_t> out) const override {
    ForEachWidePiece(text_, [&](std::u16string_view piece) {
      const size_t n = std::min(piece.size(), out.size());
      piece.copy(out.data(), n);
      out = out.subspan(n);
      return !out.empty();
    });
  }
  // As for a short variable: bytes the server left as they were stay the
  // caller's own.
  void Returned(std::u16string_view text) override {
    if (!arg_.variable() || ConvertsTo(text_, text)) return;
    FromWide(text_.encoding(), text, arg_.variable());
    arg_.NoteChanged();
  }

 private:
  TextPieces text_;
  const Arg& arg_;
};

}  // namespace

ObjectRef ObjectRef::Invoke(std::string_view member, CallKind kind,
                            std::initializer_list<Arg> args) const {
  if (!object_) throw AutomationError(kNoObjectText);
  std::vector<WireArg> wire(args.size());
  // A string argument as the text it is sent from: a text in pieces in its
  // own encoding, a whole value in the conversation's. Only a long one is
  // made into pieces; a short value, the usual one, converts straight.
  auto text_of = [&](const Arg& a) {
    return a.pieces() ? *a.pieces() : TextPieces(encoding_, a.value());
  };
  auto is_long = [](const Arg& a) {
    return (a.pieces() ? a.pieces()->size() : a.value().size()) > kLongText;
  };
  // What went out in each by-reference string, to tell whether the server
  // changed it.
  std::vector<std::u16string> sent(args.size());
  // A backend that converts long texts itself gets them as sources, made
  // once for all the call's attempts.
  const bool sources = object_->TakesTextSources();
  std::vector<std::unique_ptr<ArgTextSource>> longs;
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
      } else if (sources && is_long(a)) {
        if (next_long == longs.size()) {
          longs.push_back(std::make_unique<ArgTextSource>(text_of(a), a));
        }
        w.source = longs[next_long++].get();
        w.text.clear();
      } else {
        if (a.pieces()) ToWide(*a.pieces(), &w.text);
        else ToWide(encoding_, a.value(), &w.text);
        if (a.variable() && !is_long(a)) sent[i] = w.text;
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
        const bool same = is_long(a) ? ConvertsTo(text_of(a), w.text) : w.text == sent[i];
        if (!same) {
          FromWide(a.pieces() ? a.pieces()->encoding() : encoding_, w.text, a.variable());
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
