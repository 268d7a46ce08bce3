// How a console line becomes a program and its arguments, and which interpreter stands in for
// "pip" and "python".
#include "python/console_command.h"

#include <fstream>

#include "python/interpreter.h"
#include "python/venv.h"
#include "test_support.h"

namespace vermole::testing {
namespace {

using python::ConsoleCommand;

ConsoleCommand bash(std::string line) {
  return {"bash", {"--noprofile", "--norc", "-c", std::move(line)}};
}
ConsoleCommand direct(std::filesystem::path program, std::vector<std::string> args) {
  return {std::move(program), std::move(args)};
}

TEST(ConsoleCommand, Translation) {
  const std::string venv = "/opt/app/.venv/bin/python";
  const std::string spaced = "/home/a user/app/.venv/bin/python";
  const std::string apostrophe = "/home/O'Brien/app/.venv/bin/python";
  struct {
    std::string line;
    std::string interpreter;
    ConsoleCommand expected;
  } cases[] = {
      {"pip install requests", venv, direct(venv, {"-m", "pip", "install", "requests"})},
      {"pip", venv, direct(venv, {"-m", "pip"})},
      {"python", venv, direct(venv, {})},
      {"python main.py", venv, direct(venv, {"main.py"})},
      {"  pip   install   x  ", venv, direct(venv, {"-m", "pip", "install", "x"})},
      // Shell quoting: each quoted piece is one argument, its quotes gone.
      {R"(python "my file.py")", venv, direct(venv, {"my file.py"})},
      {R"-(python -c "print('a b')")-", venv, direct(venv, {"-c", "print('a b')"})},
      {R"(python a\ b.py 'x  y')", venv, direct(venv, {"a b.py", "x  y"})},
      // Special lines go through bash with the interpreter, quoted, in place of the name.
      {"python main.py > out.txt", venv, bash("'" + venv + "' main.py > out.txt")},
      {"  python main.py > out.txt  ", venv, bash("'" + venv + "' main.py > out.txt")},
      {"pip list | grep numpy", venv, bash("'" + venv + "' -m pip list | grep numpy")},
      {"pip freeze > requirements.txt", venv,
       bash("'" + venv + "' -m pip freeze > requirements.txt")},
      {"python x.py && echo done", venv, bash("'" + venv + "' x.py && echo done")},
      // Every other line reaches bash exactly as typed.
      {"dir >> log.txt", venv, bash("dir >> log.txt")},
      {R"(echo "a > b")", venv, bash(R"(echo "a > b")")},
      {"ls -la", venv, bash("ls -la")},
      {" cd sub && pwd ", venv, bash(" cd sub && pwd ")},
      // Case-sensitive, and the name must stand alone.
      {"python3 x.py", venv, bash("python3 x.py")},
      {"pip3 install x", venv, bash("pip3 install x")},
      {"Pip install x", venv, bash("Pip install x")},
      {"pythonx", venv, bash("pythonx")},
      {"pip\tinstall x", venv, bash("pip\tinstall x")},
      // Quotes that do not close: bash says so.
      {R"(python "my file.py)", venv, bash(R"(python "my file.py)")},
      {"pip install 'x", venv, bash("pip install 'x")},
      // An interpreter path with a space or an apostrophe stays one word in both forms.
      {"python main.py", spaced, direct(spaced, {"main.py"})},
      {"python main.py > out.txt", spaced, bash("'" + spaced + "' main.py > out.txt")},
      {"pip list", apostrophe, direct(apostrophe, {"-m", "pip", "list"})},
      {"pip list > l.txt", apostrophe,
       bash(R"('/home/O'\''Brien/app/.venv/bin/python' -m pip list > l.txt)")},
      {"python > o.txt", "python3", bash("'python3' > o.txt")},
  };
  for (auto& c : cases) {
    EXPECT_EQ(python::translate_console_command(c.line, c.interpreter), c.expected)
        << "line: " << c.line;
  }
}

TEST(ConsoleCommand, TheInterpreterIsTheEnvironmentsThenTheRuntimesThenPython3) {
  TempDir dir;
  EXPECT_EQ(python::console_interpreter(dir.path()), "python3");

  auto runtime = python::runtime_folder(dir.path());
  std::filesystem::create_directories(runtime);
  EXPECT_EQ(python::console_interpreter(dir.path()), python::runtime_interpreter(runtime));

  // A venv folder without its interpreter is not one yet.
  auto venv = python::venv_folder(dir.path());
  std::filesystem::create_directories(python::venv_interpreter(venv).parent_path());
  EXPECT_EQ(python::console_interpreter(dir.path()), python::runtime_interpreter(runtime));
  std::ofstream(python::venv_interpreter(venv)) << "";
  EXPECT_EQ(python::console_interpreter(dir.path()), python::venv_interpreter(venv));
}

}  // namespace
}  // namespace vermole::testing
