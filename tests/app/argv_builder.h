// A mutable argv for calling the program's entry points in process.
#pragma once

#include <string>
#include <vector>

namespace tavik::test {

class ArgvBuilder {
 public:
  explicit ArgvBuilder(std::vector<std::string> args) : text_(std::move(args)) {
    text_.insert(text_.begin(), "tavik-cpu");
    for (std::string& arg : text_) pointers_.push_back(arg.data());
    pointers_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(text_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> text_;
  std::vector<char*> pointers_;
};

}  // namespace tavik::test
