#pragma once
// A standard push button whose text colour follows the appearance: the primary text colour, or the
// danger colour for a destructive action. Used for the secondary actions in rows and panels. The
// tinted role is the plain style in the tint colour: its title alone, in the accent colour, with no
// bevel or fill (a sheet's "Change email"), and the focus ring along its edge once the keyboard has
// moved the focus to it. Disabled, every role draws its title in the secondary text colour, so a
// button that cannot be pressed never looks like one that can. Its symbol, when it has one, is
// tinted like its text when it paints, so a button made before it is in its window, or shown again
// after the desktop switched between light and dark, is never drawn in the other appearance's
// colour. The symbol stands kSymbolGap points clear of the title, the two centred together.

#include <optional>

#include <QPushButton>

#include "ZorvShared/DesignSystem/SymbolName.hpp"

namespace zorv {

class ZorvPlainButton : public QPushButton {
public:
    enum class Role { normal, destructive, tinted };
    ZorvPlainButton(const QString& text, Role role = Role::normal, QWidget* parent = nullptr);
    Role role() const { return role_; }
    // The symbol before the text, `size` points square.
    void setSymbol(SymbolName symbol, int size);
    std::optional<SymbolName> symbol() const { return symbol_; }
    // The colour the text and the symbol are drawn in now (enabled or not).
    QColor inkColor() const;
    // The title as it is drawn at the button's current width (cut with an ellipsis when it has no
    // room).
    QString shownText() const;
    static constexpr int kSymbolGap = 6;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSize tintedSize() const;
    // Where the style puts the title and the symbol.
    QRect contentRect() const;

    Role role_;
    std::optional<SymbolName> symbol_;
    int symbolSize_ = 14;
    QColor iconInk_;
};

}  // namespace zorv
