// Exceptions of the scene-graph layer.
#pragma once

#include <ostream>
#include <stdexcept>
#include <string>

namespace H3DUtil::Exception {

// Base of every scene-graph exception. The text is the message, or the type name
// when the message is empty.
class H3DException : public std::exception {
 public:
  explicit H3DException(std::string message = "", std::string function = "")
      : message_(std::move(message)), function_(std::move(function)) {}
  const char* what() const noexcept override;
  const std::string& message() const { return message_; }
  const std::string& function() const { return function_; }
  // Writes the exception's text to os.
  virtual void print(std::ostream& os) const;
  virtual std::string typeName() const { return "H3DException"; }

 private:
  std::string message_;
  std::string function_;
  mutable std::string what_;
};

std::ostream& operator<<(std::ostream& os, const H3DException& e);

// Asks the program to quit; thrown out of a scene's idle step.
class QuitAPI : public H3DException {
 public:
  using H3DException::H3DException;
  std::string typeName() const override { return "QuitAPI"; }
};

// A route or a field value of the wrong type.
class InvalidFieldType : public H3DException {
 public:
  using H3DException::H3DException;
  std::string typeName() const override { return "InvalidFieldType"; }
};

// A field value given as text that cannot be read.
class InvalidFieldValue : public H3DException {
 public:
  using H3DException::H3DException;
  std::string typeName() const override { return "InvalidFieldValue"; }
};

}  // namespace H3DUtil::Exception

namespace H3D {
using namespace H3DUtil;
}
