// SPDX-License-Identifier: MIT
// A picture drawn from an SVG file, stretched to fill the widget's rectangle.
#pragma once

#include <QSvgRenderer>
#include <QWidget>

namespace talvex::ui {

class SvgPicture final : public QWidget {
    Q_OBJECT
public:
    explicit SvgPicture(QWidget *parent = nullptr);

    bool load(const QString &fileName);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QSvgRenderer renderer_;
};

} // namespace talvex::ui
