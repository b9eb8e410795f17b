/*
 * Parses command-line words against a set of shared Flag objects, which are held in two maps: one
 * by long name and one by one-letter shorthand. Parse walks the words left to right and keeps
 * plain words as positional arguments. It hands each dashed word to ParseLong or ParseShort, which
 * may take the following word as the value by advancing the shared index. Every value goes through
 * SetFlag, so a parsed flag and one set through Set fail with the same message and get the same
 * changed mark.
 */
#include "lib/flags/flags.h"

#include "lib/strfmt/strfmt.h"

namespace draxl::flags {

using strfmt::Errorf;

void FlagSet::AddFlag(std::shared_ptr<Flag> f) {
  // A null flag or a name already present is dropped silently. A shorthand that is already taken
  // keeps its first owner, and the new flag is still added under its long name.
  if (!f || by_name_.count(f->name)) return;
  if (!f->shorthand.empty() && !by_short_.count(f->shorthand)) by_short_[f->shorthand] = f;
  by_name_[f->name] = std::move(f);
}

errors::Status FlagSet::TryAddFlag(std::shared_ptr<Flag> f) {
  if (!f) return errors::Fail(errors::New("flag is null"));
  if (by_name_.count(f->name)) return errors::Fail(Errorf("%s flag redefined: %s", name_, f->name));
  // size counts bytes, so a shorthand that is one multi-byte UTF-8 character is refused too.
  if (f->shorthand.size() > 1)
    return errors::Fail(Errorf("%q shorthand is more than one ASCII character", f->shorthand));
  if (!f->shorthand.empty()) {
    if (auto used = ShorthandLookup(f->shorthand))
      return errors::Fail(Errorf("unable to redefine %q shorthand in %q flagset: it's already used for %q flag",
                                 f->shorthand, name_, used->name));
  }
  AddFlag(std::move(f));
  return {};
}

std::shared_ptr<Flag> FlagSet::Lookup(std::string_view name) const {
  // The maps' transparent comparator looks up a string_view without building a std::string.
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

std::shared_ptr<Flag> FlagSet::ShorthandLookup(std::string_view s) const {
  auto it = by_short_.find(s);
  return it == by_short_.end() ? nullptr : it->second;
}

void FlagSet::VisitAll(const std::function<void(Flag&)>& fn) const {
  for (auto& [_, f] : by_name_) fn(*f);
}

void FlagSet::Visit(const std::function<void(Flag&)>& fn) const {
  for (auto& [_, f] : by_name_)
    if (f->changed) fn(*f);
}

bool FlagSet::HasAvailableFlags() const {
  for (auto& [_, f] : by_name_)
    if (!f->hidden) return true;
  return false;
}

errors::Status FlagSet::SetFlag(Flag& f, std::string_view value, std::string_view display_name) {
  // The flag is marked changed only after its Value accepted the text; a refused value leaves the
  // mark as it was.
  if (auto st = f.value->Set(value); !st)
    return errors::Fail(Errorf("invalid argument %q for %q flag: %v", value, display_name, st.error()));
  f.changed = true;
  return {};
}

errors::Status FlagSet::Set(std::string_view name, std::string_view value) {
  auto f = Lookup(name);
  if (!f) return errors::Fail(Errorf("no such flag -%v", name));
  return SetFlag(*f, value, "--" + std::string(name));
}

errors::Status FlagSet::ParseLong(std::string_view word, std::vector<std::string>& rest, std::size_t& i) {
  std::string_view name = word.substr(2);
  if (name.empty() || name[0] == '-' || name[0] == '=') return errors::Fail(Errorf("bad flag syntax: %s", word));
  auto eq = name.find('=');
  std::string_view fname = name.substr(0, eq);
  auto f = Lookup(fname);
  if (!f) return errors::Fail(Errorf("unknown flag: --%s", fname));
  std::string value;
  // The first match wins: "--name=value" (an empty value after "=" included), then the flag's
  // no-option default, then the next word. So "--out file" consumes "file", while a flag with a
  // default never swallows the next word.
  if (eq != std::string_view::npos) {
    value = name.substr(eq + 1);
  } else if (!f->no_opt_def_val.empty()) {
    value = f->no_opt_def_val;
  } else if (i < rest.size()) {
    value = rest[i++];
  } else {
    return errors::Fail(Errorf("flag needs an argument: %s", word));
  }
  return SetFlag(*f, value, "--" + f->name);
}

errors::Status FlagSet::ParseShort(std::string_view word, std::vector<std::string>& rest, std::size_t& i) {
  std::string_view shorts = word.substr(1);
  while (!shorts.empty()) {
    std::string c(1, shorts[0]);
    auto f = ShorthandLookup(c);
    if (!f) return errors::Fail(Errorf("unknown shorthand flag: %s in -%s", "'" + c + "'", shorts));
    std::string value;
    std::string_view next;
    // Trace of "-vo file", where v defaults to "true" and o needs a value: v takes "true" and
    // leaves "o"; o is last in the group, so it takes "file". "-ofile" and "-o=x" set o to "file"
    // and "x" and end the group.
    if (shorts.size() > 2 && shorts[1] == '=') {
      value = shorts.substr(2);
    } else if (!f->no_opt_def_val.empty()) {
      value = f->no_opt_def_val;
      next = shorts.substr(1);
    } else if (shorts.size() > 1) {
      value = shorts.substr(1);
    } else if (i < rest.size()) {
      value = rest[i++];
    } else {
      return errors::Fail(Errorf("flag needs an argument: %s in -%s", "'" + c + "'", shorts));
    }
    if (auto st = SetFlag(*f, value, "-" + c + ", --" + f->name); !st) return st;
    shorts = next;
  }
  return {};
}

errors::Status FlagSet::Parse(const std::vector<std::string>& words) {
  // Parsed reports true even when parsing fails, and the positional arguments of an earlier Parse
  // are dropped. rest is a copy so the helpers can take the next word as a value by advancing i
  // past it.
  parsed_ = true;
  args_.clear();
  std::vector<std::string> rest = words;
  std::size_t i = 0;
  while (i < rest.size()) {
    const std::string& w = rest[i++];
    // A lone "-", and any word that does not start with a dash, is positional, so flags and
    // arguments may be mixed.
    if (w.size() < 2 || w[0] != '-') {
      args_.push_back(w);
      continue;
    }
    if (w[1] == '-') {
      // A bare "--" ends flag parsing: every later word, dashes and all, becomes positional.
      if (w.size() == 2) {
        args_.insert(args_.end(), rest.begin() + static_cast<std::ptrdiff_t>(i), rest.end());
        return {};
      }
      if (auto st = ParseLong(w, rest, i); !st) return st;
    } else {
      if (auto st = ParseShort(w, rest, i); !st) return st;
    }
  }
  return {};
}

}  // namespace draxl::flags
