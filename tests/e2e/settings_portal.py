'''A python3-dbusmock template: the desktop portal's Settings interface with
the appearance colour scheme (0 no preference, 1 dark, 2 light). The test
changes it with SetColorScheme, which emits SettingChanged as a desktop does.'''

import dbus

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.Settings'
SYSTEM_BUS = False

READ_ONE = '''
if tuple(args) != ("org.freedesktop.appearance", "color-scheme"):
    raise dbus.exceptions.DBusException("no such setting", name="org.freedesktop.portal.Error.NotFound")
ret = dbus.UInt32(self.color_scheme, variant_level=1)
'''

SET_COLOR_SCHEME = '''
self.color_scheme = int(args[0])
self.EmitSignal("org.freedesktop.portal.Settings", "SettingChanged", "ssv",
                ["org.freedesktop.appearance", "color-scheme", dbus.UInt32(args[0], variant_level=1)])
'''


def load(mock, parameters):
    mock.color_scheme = int(parameters.get('color-scheme', 0))
    mock.AddProperties(MAIN_IFACE, {'version': dbus.UInt32(2)})
    mock.AddMethods(MAIN_IFACE, [
        ('ReadOne', 'ss', 'v', READ_ONE),
        ('SetColorScheme', 'u', '', SET_COLOR_SCHEME),
    ])
