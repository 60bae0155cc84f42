#!/usr/bin/env python3
"""The install step, the Debian package and a packager's build, checked as a
distribution would: `install_test.py package|hardening|packager ...`.

package    makes the .deb with cpack, checks its dependency line (and that apt could
           install it here), runs lintian on it and on its debug symbols' .ddeb,
           unpacks it with dpkg-deb -x into a scratch root and checks where each file
           lands, that its ELF files are stripped with their debug information (when
           the build has any) in the .ddeb, the
           changelog, the desktop entry, the AppStream record and the icons.
hardening  checks one program for PIE, full RELRO, the stack protector and, when
           built with the optimizer, _FORTIFY_SOURCE (what Debian's hardening-check
           reads, with readelf).
packager   configures the tree as a package build does (no build type, tests off,
           GoogleTest and Google Benchmark made unfindable), checks
           the defaults, builds one small program of it to check its hardening and
           compiles the main program's entry point to see its calls fortified.
"""
import argparse
import gzip
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

FAILURES = []
ICON_SIZES = (16, 32, 48, 64, 128, 256, 512)


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print('FAIL: ' + what, flush=True)


def run(command, timeout=120, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, timeout=timeout, **kwargs)
    if result.returncode != 0:
        sys.exit('%s failed (%d):\n%s%s' % (' '.join(command), result.returncode,
                                             result.stdout, result.stderr))
    return result.stdout


def require(*tools):
    missing = [tool for tool in tools if not shutil.which(tool)]
    if missing:
        sys.exit('missing tools: %s (scripts/deps.sh installs them)' % ', '.join(missing))


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)


# --- package ------------------------------------------------------------------------------

def desktop_entry(path):
    """The [Desktop Entry] group's keys."""
    keys, group = {}, None
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.strip()
            if line.startswith('['):
                group = line
            elif group == '[Desktop Entry]' and '=' in line and not line.startswith('#'):
                key, value = line.split('=', 1)
                keys[key.strip()] = value.strip()
    return keys


def png_size(path):
    with open(path, 'rb') as f:
        head = f.read(24)
    if head[:8] != b'\x89PNG\r\n\x1a\n' or head[12:16] != b'IHDR':
        return None
    return struct.unpack('>II', head[16:24])


def dependencies(depends):
    """[(name, relation or '')] for every alternative of a Depends line."""
    found = []
    for item in depends.split(','):
        for alternative in item.split('|'):
            match = re.fullmatch(r'\s*([a-z0-9][a-z0-9+.-]+)(?:\s*\(([^)]*)\))?\s*', alternative)
            check(match is not None, 'dependency does not parse: %r' % alternative)
            if match:
                found.append((match.group(1), match.group(2) or ''))
    return found


def check_dependencies(fields):
    depends = fields.get('Depends', '')
    deps = dependencies(depends)
    names = [name for name, _ in deps]
    print('Depends: ' + depends)
    for needed in ('libc6', 'libgtk-3-0', 'libwebkit2gtk-4.1-0'):
        check(needed in names, 'Depends lacks %s' % needed)
    check(len(names) == len(set(names)), 'a dependency is named twice')
    for name, relation in deps:
        check(not name.endswith('-dev'), 'depends on a development package: ' + name)
        check(relation == '' or re.fullmatch(r'(>=|<<|<=|=|>>) \S+', relation) is not None,
              'bad version relation for %s: %r' % (name, relation))
    # Each name is a package that exists: here, one that provides a linked library.
    known = subprocess.run(['dpkg-query', '-W', '-f=${Package}\\n'] + names,
                           capture_output=True, text=True).stdout.split()
    for name in names:
        check(name in known, 'dependency is no installed package: ' + name)


def package(args):
    require('apt-get', 'dpkg-deb', 'dpkg-query', 'dpkg-shlibdeps', 'desktop-file-validate',
            'appstreamcli', 'lintian', 'readelf')
    work = os.path.abspath(args.work)
    fresh(work)
    run([args.cpack, '-G', 'DEB', '--config', os.path.join(args.build_dir, 'CPackConfig.cmake'),
         '-B', work], timeout=300)
    arch = run(['dpkg', '--print-architecture']).strip()
    deb = os.path.join(work, '%s_%s_%s.deb' % (args.executable, args.version, arch))
    if not os.path.isfile(deb):
        sys.exit('no %s among %s' % (os.path.basename(deb), sorted(os.listdir(work))))

    fields = {}
    for name in ('Package', 'Version', 'Architecture', 'Maintainer', 'Section', 'Depends',
                 'Description'):
        fields[name] = run(['dpkg-deb', '-f', deb, name]).strip()
    check(fields['Package'] == args.executable, 'Package: ' + fields['Package'])
    check(fields['Version'] == args.version, 'Version: ' + fields['Version'])
    check(fields['Architecture'] == arch, 'Architecture: ' + fields['Architecture'])
    check(fields['Maintainer'] and fields['Description'], 'no Maintainer or Description')
    check_dependencies(fields)

    # apt would install it here: every dependency is satisfied.
    run(['apt-get', 'install', '--simulate', '--no-install-recommends', '-q',
         '-o', 'Debug::NoLocking=1', deb])

    for entry in run(['dpkg-deb', '-c', deb]).splitlines():
        check(entry.split()[1] == 'root/root', 'not owned by root: ' + entry)

    ddeb = os.path.join(work, '%s-dbgsym_%s_%s.ddeb' % (args.executable, args.version, arch))
    debug_info = '.debug_info' in elf_sections(args.program)
    check(os.path.isfile(ddeb) == debug_info, '%s %s, the build has %sdebug information'
          % (os.path.basename(ddeb), 'missing' if debug_info else 'made', '' if debug_info else 'no '))
    packages = [deb] + ([ddeb] if os.path.isfile(ddeb) else [])
    result = subprocess.run(['lintian', '--fail-on', 'error,warning'] + packages,
                            capture_output=True, text=True, timeout=300)
    print(result.stdout, end='')
    complaints = [line for line in result.stdout.splitlines() if line[:2] in ('E:', 'W:')]
    check(result.returncode == 0 and not complaints,
          'lintian (%d): %s' % (result.returncode, '; '.join(complaints) or result.stderr))

    root = os.path.join(work, 'root')
    run(['dpkg-deb', '-x', deb, root])
    app_id = args.app_id
    share = 'usr/share/'
    icon_files = ['%sicons/hicolor/%dx%d/apps/%s.png' % (share, s, s, app_id) for s in ICON_SIZES]
    svg = '%sicons/hicolor/scalable/apps/%s.svg' % (share, app_id)
    desktop = '%sapplications/%s.desktop' % (share, app_id)
    metainfo = '%smetainfo/%s.metainfo.xml' % (share, app_id)
    program = 'usr/bin/' + args.executable
    # Where the program looks for its web process module: the same path from
    # its own folder as in the build's prefix.
    module = 'usr/' + args.web_extension
    doc = '%sdoc/%s/' % (share, args.executable)
    changelog = doc + 'changelog.gz'
    expected = set(icon_files + [svg, desktop, metainfo, program, module, changelog,
                                 doc + 'copyright',
                                 '%sman/man1/%s.1.gz' % (share, args.executable)])
    present = set()
    for folder, _, files in os.walk(root):
        for name in files:
            present.add(os.path.relpath(os.path.join(folder, name), root))
    check(present == expected, 'files: missing %s, unexpected %s'
          % (sorted(expected - present), sorted(present - expected)))

    def path(relative):
        return os.path.join(root, relative)

    check(os.access(path(program), os.X_OK), program + ' is not executable')
    for file in (path(program), path(module)):
        check(not {'.symtab', '.debug_info'} & elf_sections(file),
              os.path.basename(file) + ' is not stripped')
    if os.path.isfile(ddeb):
        check_debug_symbols(ddeb, [path(program), path(module)], args.executable, args.version,
                            os.path.join(work, 'dbgsym'))
    if os.path.isfile(path(changelog)):
        with gzip.open(path(changelog), 'rt', encoding='utf-8') as f:
            top = f.readline()
        check(top.startswith('%s (%s) ' % (args.executable, args.version)),
              'the changelog starts with %r' % top)

    result = subprocess.run(['desktop-file-validate', path(desktop)], capture_output=True,
                            text=True)
    check(result.returncode == 0 and result.stdout.strip() == '',
          'desktop-file-validate: ' + result.stdout + result.stderr)
    entry = desktop_entry(path(desktop))
    check(entry.get('Name') == args.product_name, 'Name=%s' % entry.get('Name'))
    check(entry.get('Icon') == app_id, 'Icon=%s' % entry.get('Icon'))
    check(entry.get('StartupWMClass') == app_id, 'StartupWMClass=%s' % entry.get('StartupWMClass'))
    check(entry.get('Exec', '').split()[:1] == [args.executable], 'Exec=%s' % entry.get('Exec'))
    check(entry.get('Keywords', '').rstrip(';') != '', 'no Keywords')

    result = subprocess.run(['appstreamcli', 'validate', '--no-net', path(metainfo)],
                            capture_output=True, text=True)
    check(result.returncode == 0, 'appstreamcli validate: ' + result.stdout + result.stderr)
    component = ET.parse(path(metainfo)).getroot()
    check(component.findtext('id') == app_id, 'metainfo id: %s' % component.findtext('id'))
    check(component.findtext('launchable') == os.path.basename(desktop),
          'metainfo launchable: %s' % component.findtext('launchable'))
    for element in ('project_license', 'developer/name'):
        check((component.findtext(element) or '').strip(), 'metainfo lacks ' + element)
    rating = component.find('content_rating')
    check(rating is not None and rating.get('type') == 'oars-1.1', 'metainfo lacks content_rating')
    release = component.find('releases/release')
    check(release is not None and release.get('version') == args.version,
          'metainfo release is not %s' % args.version)

    for size, relative in zip(ICON_SIZES, icon_files):
        if os.path.isfile(path(relative)):
            check(png_size(path(relative)) == (size, size),
                  '%s is %s' % (relative, png_size(path(relative))))
    if os.path.isfile(path(svg)):
        image = ET.parse(path(svg)).getroot()
        check(image.tag == '{http://www.w3.org/2000/svg}svg' and image.get('viewBox'),
              svg + ' is not an SVG image with a viewBox')


def elf_sections(path):
    return set(re.findall(r'^\s*\[\s*\d+\]\s+(\S+)', run(['readelf', '-S', '-W', path]), re.M))


def check_debug_symbols(ddeb, files, executable, version, root):
    """The .ddeb holds each packaged ELF file's debug information under its build
    ID, for this version of the package."""
    depends = run(['dpkg-deb', '-f', ddeb, 'Depends']).strip()
    check(depends == '%s (= %s)' % (executable, version), 'dbgsym Depends: ' + depends)
    run(['dpkg-deb', '-x', ddeb, root])
    for file in files:
        name = os.path.basename(file)
        sections = elf_sections(file)
        check('.gnu_debuglink' in sections, name + ' has no debug link')
        notes = run(['readelf', '-n', '-W', file])
        build_id = re.search(r'Build ID: ([0-9a-f]{2})([0-9a-f]+)', notes)
        check(build_id, name + ' has no build ID')
        if not build_id:
            continue
        debug = os.path.join(root, 'usr/lib/debug/.build-id', build_id.group(1),
                             build_id.group(2) + '.debug')
        check(os.path.isfile(debug) and '.debug_info' in elf_sections(debug),
              'the .ddeb lacks the symbols of ' + name)


# --- hardening ----------------------------------------------------------------------------

def hardening(program, fortify):
    require('readelf')
    header = run(['readelf', '-h', '-W', program])
    dynamic = run(['readelf', '-d', '-W', program])
    segments = run(['readelf', '-l', '-W', program])
    symbols = run(['readelf', '--dyn-syms', '-W', program])
    name = os.path.basename(program)
    flags_1 = re.search(r'\(FLAGS_1\)\s+Flags:(.*)', dynamic)
    flags = re.search(r'\(FLAGS\)\s+(.*)', dynamic)
    check(re.search(r'Type:\s+DYN', header) and flags_1 and 'PIE' in flags_1.group(1).split(),
          name + ' is not a position-independent executable')
    check('GNU_RELRO' in segments, name + ' has no RELRO segment')
    check((flags and 'BIND_NOW' in flags.group(1).split())
          or (flags_1 and 'NOW' in flags_1.group(1).split()), name + ' is not bound now')
    imported = undefined_symbols(symbols)
    check('__stack_chk_fail' in imported, name + ' has no stack protector')
    if fortify:
        check_fortified(program, imported)


def undefined_symbols(table):
    return set(re.findall(r'\bUND\s+([A-Za-z_][\w.]*)', table))


def check_fortified(path, imported):
    fortified = sorted(s for s in imported
                       if re.fullmatch(r'__\w+_chk', s) and s != '__stack_chk_fail')
    check(fortified, os.path.basename(path) + ' calls no fortified function')
    print('%s: fortified: %s' % (os.path.basename(path), ' '.join(fortified)))


# --- packager -----------------------------------------------------------------------------

def cache_value(cache, name):
    match = re.search(r'^%s:[A-Z]+=(.*)$' % re.escape(name), cache, re.M)
    return match.group(1) if match else None


def packager(args):
    require('ninja')
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    env = {k: v for k, v in os.environ.items()
           if k not in ('CFLAGS', 'CXXFLAGS', 'CPPFLAGS', 'LDFLAGS')}
    # A new cache each run, so that the defaults are the ones a packager gets; the objects of the
    # last run are kept, and ninja rebuilds only what a changed command or source needs.
    # The benchmarks are off by default.
    run([args.cmake, '--fresh', '-S', args.source, '-B', work, '-G', 'Ninja', '-DQEL_BUILD_TESTS=OFF',
         '-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON', '-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON'],
        timeout=300, env=env)
    with open(os.path.join(work, 'CMakeCache.txt'), encoding='utf-8') as f:
        cache = f.read()
    check(cache_value(cache, 'CMAKE_BUILD_TYPE') == 'Release',
          'build type: %s' % cache_value(cache, 'CMAKE_BUILD_TYPE'))
    check(cache_value(cache, 'QEL_WERROR') == 'OFF', 'QEL_WERROR is on by default')
    check(cache_value(cache, 'QEL_HARDENING') == 'ON', 'QEL_HARDENING is off by default')
    run([args.cmake, '--build', work, '--target', args.target, '-j', '2'], timeout=600, env=env)
    hardening(os.path.join(work, args.target_path), fortify=False)

    # The entry point alone, with the build's own command (the whole program would
    # take minutes): its calls are fortified.
    with open(os.path.join(work, 'compile_commands.json'), encoding='utf-8') as f:
        commands = [c for c in json.load(f)
                    if os.path.realpath(c['file']) == os.path.realpath(args.source_file)]
    check(len(commands) == 1, 'no compile command for ' + args.source_file)
    if commands:
        obj = os.path.join(work, 'entry.o')
        command = commands[0]['command']
        for flag in ('-fstack-protector-strong', '-D_FORTIFY_SOURCE=', '-fPIE'):
            check(flag in command, 'the compile command lacks ' + flag)
        command = re.sub(r'\s-o\s+\S+', ' -o ' + obj, command)
        run(['sh', '-c', command], timeout=300, cwd=commands[0]['directory'], env=env)
        check_fortified(obj, undefined_symbols(run(['readelf', '-s', '-W', obj])))


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest='command', required=True)
    p = sub.add_parser('package')
    p.add_argument('--build-dir', required=True)
    p.add_argument('--cpack', required=True)
    p.add_argument('--work', required=True)
    p.add_argument('--app-id', required=True)
    p.add_argument('--product-name', required=True)
    p.add_argument('--version', required=True)
    p.add_argument('--executable', required=True)
    p.add_argument('--web-extension', required=True, help='the module, below the prefix')
    p.add_argument('--program', required=True, help='the program in the build folder')
    p = sub.add_parser('hardening')
    p.add_argument('--program', required=True)
    p.add_argument('--fortify', type=int, required=True)
    p = sub.add_parser('packager')
    p.add_argument('--source', required=True)
    p.add_argument('--cmake', required=True)
    p.add_argument('--work', required=True)
    p.add_argument('--target', required=True)
    p.add_argument('--target-path', required=True, help='the program, inside the build folder')
    p.add_argument('--source-file', required=True, help="the main program's entry point")
    args = parser.parse_args()
    if args.command == 'package':
        package(args)
    elif args.command == 'hardening':
        hardening(args.program, bool(args.fortify))
    else:
        packager(args)
    if FAILURES:
        print('%d check(s) failed' % len(FAILURES))
        return 1
    print('all checks passed')
    return 0


if __name__ == '__main__':
    sys.exit(main())
