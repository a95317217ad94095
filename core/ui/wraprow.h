#pragma once

#include <QLayout>

#include <vector>

namespace kiv {

// A row of widgets that wraps onto further lines when it is too narrow, `spacing` px apart in both
// directions, each line left-aligned or centred; its height follows its width. UI thread only.
class WrapRow : public QLayout {
public:
    WrapRow(int spacing, Qt::Alignment lineAlignment = Qt::AlignLeft, QWidget* parent = nullptr);
    ~WrapRow() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(m_items.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    int arrange(const QRect& rect, bool apply) const;

    std::vector<QLayoutItem*> m_items;
    int m_gap;
    Qt::Alignment m_lineAlignment;
};

} // namespace kiv
