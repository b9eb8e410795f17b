// Completion scripts for bash, zsh and fish. Each hands the command line to
// the program in COMP_LINE (and COMP_POINT where the shell knows it) and
// reads one candidate per line from its standard output, the protocol of
// bash's "complete -C". The rc-file hook and the packaged files both come
// from here.
#include "lib/dispatch/script.h"

#include "lib/strfmt/strfmt.h"

namespace draxl::dispatch {
namespace {

using strfmt::Sprintf;

// Single-quoted for sh, bash and zsh.
std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// fish has no '\'' idiom; inside its single quotes only \\ and \' escape.
std::string fishQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// bash keeps the command of "complete -C" as text and runs it as a command
// line, so a path with a space or a quote must be quoted inside that text.
std::string bashScript(const std::string& name, const std::string& program) {
  bool plain = !program.empty() && program.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                              "0123456789_./+-:@%=,") == std::string::npos;
  return Sprintf("complete -C %s %s\n", shellQuote(plain ? program : shellQuote(program)), name);
}

// When autoloaded from fpath (the "#compdef" line) the file is the body of
// _name: it defines the function and calls it. When sourced, it registers
// the function with compdef, which needs compinit to have run.
std::string zshScript(const std::string& name, const std::string& program) {
  std::string fn = "_" + name;
  return Sprintf("#compdef %s\n", name) + Sprintf("%s() {\n", fn) +
         "  local -x COMP_LINE=\"${(j: :)words[1,CURRENT-1]} $PREFIX\"\n"
         "  local -x COMP_POINT=${#COMP_LINE}\n"
         "  local -a candidates\n" +
         Sprintf("  candidates=(${(f)\"$(command %s 2>/dev/null)\"})\n", shellQuote(program)) +
         "  # A flag's value after \"=\" is completed on its own, as in bash.\n"
         "  [[ $PREFIX == -*=* ]] && compset -P '*='\n"
         "  compadd -- $candidates\n"
         "}\n" +
         Sprintf("if [[ $funcstack[1] == %s ]]; then\n", fn) + Sprintf("  %s \"$@\"\n", fn) + "else\n" +
         Sprintf("  compdef %s %s\n", fn, name) + "fi\n";
}

std::string fishScript(const std::string& name, const std::string& program) {
  std::string fn = Sprintf("__complete_%s", name);
  return Sprintf("function %s\n", fn) +
         "    set -lx COMP_LINE (commandline -cp)\n"
         "    test -z (commandline -ct)\n"
         "    and set COMP_LINE \"$COMP_LINE \"\n" +
         Sprintf("    command %s\n", fishQuote(program)) + "end\n" +
         Sprintf("complete -f -c %s -a \"(%s)\"\n", name, fn);
}

}  // namespace

const std::vector<std::string>& CompletionShells() {
  static const std::vector<std::string> shells{"bash", "zsh", "fish"};
  return shells;
}

errors::Result<std::string> CompletionScript(const std::string& shell, const std::string& name,
                                             const std::string& program) {
  if (shell == "bash") return bashScript(name, program);
  if (shell == "zsh") return zshScript(name, program);
  if (shell == "fish") return fishScript(name, program);
  return errors::Fail(strfmt::Errorf("unsupported shell %q: use bash, zsh or fish", shell));
}

}  // namespace draxl::dispatch
