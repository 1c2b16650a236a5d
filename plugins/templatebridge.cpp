// Grantlee loads tag and filter libraries only as plugins from its plugin
// folders. This plugin carries no filters itself: the program loads it first,
// sets its "library" property to the program's own filter library
// (utils/templates.cpp), and the plugin forwards Grantlee's requests there.
// Grantlee's later load of the same file gets the same instance.

#include <grantlee/taglibraryinterface.h>

#include <QObject>
#include <QPointer>

class TemplateBridge : public QObject, public Grantlee::TagLibraryInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.grantlee.TagLibraryInterface")
    Q_INTERFACES(Grantlee::TagLibraryInterface)
    Q_PROPERTY(QObject *library MEMBER m_library)

public:
    QHash<QString, Grantlee::AbstractNodeFactory *> nodeFactories(const QString &name = {}) override
    {
        Grantlee::TagLibraryInterface *library = target();
        return library ? library->nodeFactories(name) : QHash<QString, Grantlee::AbstractNodeFactory *>();
    }

    QHash<QString, Grantlee::Filter *> filters(const QString &name = {}) override
    {
        Grantlee::TagLibraryInterface *library = target();
        return library ? library->filters(name) : QHash<QString, Grantlee::Filter *>();
    }

private:
    Grantlee::TagLibraryInterface *target() const
    {
        return qobject_cast<Grantlee::TagLibraryInterface *>(m_library.data());
    }

    QPointer<QObject> m_library;
};

#include "templatebridge.moc"
