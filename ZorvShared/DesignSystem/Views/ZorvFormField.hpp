#pragma once
// A caption above any input control and, below it, the error (with its symbol) or else the hint.
// Presence decides, not emptiness: an empty error still replaces the hint.

#include <optional>

#include <QWidget>

class QVBoxLayout;

namespace zorv {

class ZorvFormField : public QWidget {
public:
    // Takes ownership of `control`; the caption becomes its accessible name.
    ZorvFormField(const QString& label, std::optional<QString> helperText, std::optional<QString> errorText,
                  QWidget* control, QWidget* parent = nullptr);
    QWidget* control() const { return control_; }
    // Replaces the line below the control (a form that validates on demand shows its errors later).
    void setMessages(std::optional<QString> helperText, std::optional<QString> errorText);

private:
    QWidget* control_;
    QVBoxLayout* column_;
    QWidget* message_ = nullptr;
};

}  // namespace zorv
