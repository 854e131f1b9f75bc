#pragma once

#include <stdexcept>
#include <string>

// The failure hierarchy the updater relies on. Nothing here is thrown through Qt's event loop:
// the application catches what escapes a handler at its dispatch.
class RuntimeException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thrown where code would otherwise use a missing (null) object.
class NilObjectException : public RuntimeException {
 public:
  NilObjectException() : RuntimeException("NilObjectException") {}
  using RuntimeException::RuntimeException;
};

// A text that is not well-formed XML.
class XmlException : public RuntimeException {
 public:
  using RuntimeException::RuntimeException;
};

// A failure reported by the external update framework, with its own name and reason.
class PluginException : public RuntimeException {
 public:
  PluginException(std::string name, std::string reason)
      : RuntimeException(name + ": " + reason),
        name_(std::move(name)),
        reason_(std::move(reason)) {}
  const std::string& name() const { return name_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string name_;
  std::string reason_;
};
