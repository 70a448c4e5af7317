#pragma once
// A standard push button whose text colour follows the appearance: the primary text colour, or the
// danger colour for a destructive action. Used for the secondary actions in rows and panels.

#include <QPushButton>

namespace zorv {

class ZorvPlainButton : public QPushButton {
public:
    enum class Role { normal, destructive };
    ZorvPlainButton(const QString& text, Role role = Role::normal, QWidget* parent = nullptr);
    Role role() const { return role_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Role role_;
};

}  // namespace zorv
