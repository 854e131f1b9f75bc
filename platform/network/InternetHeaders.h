#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

// The header lines of one HTTP response, in the order received.
class InternetHeaders {
 public:
  void Append(QByteArray name, QByteArray value) {
    lines_.append({std::move(name), std::move(value)});
  }
  // The value of the first header of that name (ASCII case ignored), empty when there is none.
  QByteArray Value(QByteArrayView name) const {
    for (const auto& line : lines_)
      if (line.first.compare(name, Qt::CaseInsensitive) == 0) return line.second;
    return {};
  }
  const QList<QPair<QByteArray, QByteArray>>& lines() const { return lines_; }

 private:
  QList<QPair<QByteArray, QByteArray>> lines_;
};
