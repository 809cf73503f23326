#!/usr/bin/perl
# Finds, in the sources under src/, the functions nobody calls and the includes of our own headers
# that a file does not use, and fails while any is found that scripts/unused_kept.txt does not keep.
# Run as: check_unused.pl REPO [--list]  (--list prints every finding, kept ones too).
#
# It reads the text, as a careful reader would, without compiling: comments, texts and characters
# are blanked first, then every name is counted.
#  - A function is a name defined with a body (`name(...) ... {`) in src/. It is called when its
#    name appears in src/, tests/ or bench/ anywhere but where a function of that name is declared
#    or defined (after its return type, or `Class::`). Functions sharing a name count together, so
#    an overload or an override is called when any of them is; constructors, destructors and
#    operators are left out (the language calls them).
#  - An include of one of our headers is used when the including file names something the header
#    declares (a type, an alias, a macro, a function, a constant or an enumerator), or something
#    one of the headers it includes itself declares (a channel's header brings its messages): one
#    step, no further. A header that declares nothing of its own gathers the headers it includes,
#    and a source file's own header always counts as used.
# A finding the text cannot see past (a function a library or the language calls by its name) is
# kept in scripts/unused_kept.txt, one a line with its reason; a kept line that finds nothing fails
# too, so the list stays short and true.
use strict;
use warnings;
use File::Find;

my ($repo, $flag) = @ARGV;
die "usage: check_unused.pl REPO [--list]\n" unless defined $repo && -d "$repo/src";
my $list_all = defined $flag && $flag eq '--list';

# C++ words that can stand before a name and a `(` without declaring it.
my %not_a_type = map { $_ => 1 } qw(
  return else case throw co_return co_await co_yield new delete sizeof alignof decltype typeid
  noexcept static_assert if while for switch catch do and or not defined requires using goto
  operator template typename struct class enum union namespace public private protected
);

sub read_file {
  my ($path) = @_;
  open(my $fh, '<', $path) or die "cannot read $path: $!\n";
  local $/;
  my $text = <$fh>;
  close $fh;
  return $text;
}

# The text with comments, string and character literals blanked (newlines kept), and the
# preprocessor's include lines left whole.
sub blank {
  my ($text) = @_;
  $text =~ s{
      (\#[ \t]*include[^\n]*)                              # an include line, kept
    | ([A-Za-z_][A-Za-z0-9_]*(?=[^"'A-Za-z0-9_]) | [0-9][0-9A-Za-z_.']*)  # a name or a number, kept
    | //[^\n]*                                             # a comment
    | (/\*.*?\*/)                                          # a comment over lines
    | (?:u8|[uUL])?R"([^(\s]{0,16})\((.*?)\)\4"            # a raw text
    | (?:u8|[uUL])?"(?:[^"\\\n]|\\.)*"                     # a text
    | '(?:[^'\\\n]|\\.)*'                                  # a character
  }{
    defined $1 ? $1 : defined $2 ? $2 : defined $3 ? "\n" x ($3 =~ tr/\n//)
      : defined $5 ? q("") . ("\n" x ($5 =~ tr/\n//)) : '""'
  }gsex;
  return $text;
}

my (%text, @src_files, @other_files);
find({ no_chdir => 1, wanted => sub {
  return unless /\.(?:cpp|h|def)$/;
  my $rel = substr($File::Find::name, length("$repo/"));
  push @src_files, $rel;
} }, "$repo/src");
for my $dir ("tests", "bench") {
  next unless -d "$repo/$dir";
  find({ no_chdir => 1, wanted => sub {
    return unless /\.(?:cpp|h)$/;
    push @other_files, substr($File::Find::name, length("$repo/"));
  } }, "$repo/$dir");
}
@src_files = sort @src_files;
$text{$_} = blank(read_file("$repo/$_")) for @src_files;

my (%defined_in, %uses, %declarations);

# --- Functions ---------------------------------------------------------------------------------
my $name_re = qr/[A-Za-z_][A-Za-z0-9_]*/;
# A declaration or a definition: a name and its `(`, after a type (a name, `>`, `*`, `&`) and
# perhaps `Class::` qualifiers.
# A parameter list, its parentheses balanced.
my $params = qr/(\((?:[^()]++|(?-1))*+\))/;
my $decl_re = qr/(?:\b([A-Za-z_][A-Za-z0-9_]*)\s+|(?<=[\w>])[*&]+\s*|(?<![-\s])>\s*)((?:$name_re(?:<[^<>;{}()]*>)?::)*)~?($name_re)\s*\(/;
# Counts every name of a text and the names it declares or defines; with the file's name, also
# notes the functions the file defines: a declaration followed by its parameters, then qualifiers or a
# trailing return type, then its body.
my $body_re = qr/\G$params\s*(?:const\s*)?(?:&&?\s*)?(?:noexcept(?:\([^()]*\))?\s*)?(?:override\s*|final\s*)*(?:->\s*[^{;=]+)?\{/;
sub count_names {
  my ($t, $file) = @_;
  $uses{$_}++ for $t =~ /\b[A-Za-z_][A-Za-z0-9_]*/g;
  while ($t =~ /$decl_re/g) {
    my ($type, $name, $open) = ($1, $3, $+[0] - 1);
    my $resume = $-[3] + length $name;
    pos($t) = $-[3];    # the name may be the type of the next
    next if defined $type && $not_a_type{$type};
    $declarations{$name}++;
    next unless defined $file;
    pos($t) = $open;
    $defined_in{$name} //= $file if $t =~ /$body_re/gc;
    pos($t) = $resume;
  }
}
count_names($text{$_}, $_) for @src_files;

my %skip = map { $_ => 1 } qw(main operator);
# A function a macro names by pasting (`build_##rule`) is called when the pasted part is named.
my %pasted;
for my $file (@src_files) {
  $pasted{$1} = 1 while $text{$file} =~ /\b($name_re)\s*##/g;
}
my %types;
for my $file (@src_files) {
  $types{$1} = 1 while $text{$file} =~ /\b(?:struct|class)\s+($name_re)/g;
}
sub uncalled {
  my @names;
  for my $name (@_) {
    next if $skip{$name} || $types{$name};
    my $calls = ($uses{$name} // 0) - ($declarations{$name} // 0);
    for my $prefix (keys %pasted) {
      $calls++ if $name =~ /^\Q$prefix\E(.+)$/ && $uses{$1};
    }
    push @names, $name if $calls <= 0;
  }
  return @names;
}
# A call from the tests or the benchmarks counts too; only their files that name a function src/
# does not call are read closely.
my @uncalled = uncalled(sort keys %defined_in);
if (@uncalled) {
  my $any = join('|', map { quotemeta } @uncalled);
  for my $file (@other_files) {
    my $raw = read_file("$repo/$file");
    count_names(blank($raw)) if $raw =~ /\b(?:$any)\b/;
  }
  @uncalled = uncalled(@uncalled);
}
my @findings = map { "function $_ ($defined_in{$_})" } @uncalled;

# --- Includes ----------------------------------------------------------------------------------
# What a header declares: the names a file that includes it may use.
my %provides;
for my $file (grep { /\.h$/ } @src_files) {
  my $t = $text{$file};
  my %names;
  $names{$1} = 1 while $t =~ /#\s*define\s+($name_re)/g;
  $names{$1} = 1 while $t =~ /\b(?:struct|class|union|enum(?:\s+class|\s+struct)?|concept)\s+(?:\[\[[^\]]*\]\]\s*)?(?:alignas\([^)]*\)\s*)?($name_re)/g;
  $names{$1} = 1 while $t =~ /\busing\s+($name_re)\s*=/g;
  $names{$1} = 1 while $t =~ /\busing\s+(?:${name_re}::)+($name_re)\s*;/g;
  $names{$1} = 1 while $t =~ /\btypedef\b[^;]*?\b($name_re)\s*;/g;
  while ($t =~ /$decl_re/g) {
    my ($type, $name) = ($1, $3);
    pos($t) = $-[3];
    next if defined $type && $not_a_type{$type};
    $names{$name} = 1;
  }
  # Constants and variables of the namespace (a member is named through its type), and enumerators.
  $names{$1} = 1 while $t =~ /\b(?:constexpr|extern|inline|const)\b[^;={}()]*?\b($name_re)\s*(?:\[[^\]]*\]\s*)?(?:=|\{|;)/g;
  while ($t =~ /\benum\b[^{;]*\{([^}]*)\}/g) {
    my $body = $1;
    $names{$1} = 1 while $body =~ /($name_re)\s*(?:=[^,]*)?(?:,|$)/g;
  }
  $provides{$file} = \%names;
}
# A header that declares nothing of its own gathers the headers it includes: it provides theirs.
my %gathers;
for my $file (keys %provides) {
  next if %{ $provides{$file} };
  $gathers{$file} = 1;
  while ($text{$file} =~ /^[ \t]*#[ \t]*include[ \t]+"([^"]+)"/mg) {
    my $names = $provides{"src/$1"} or next;
    $provides{$file}{$_} = 1 for keys %$names;
  }
}

my %includes_of;
for my $file (keys %provides) {
  while ($text{$file} =~ /^[ \t]*#[ \t]*include[ \t]+"([^"]+)"/mg) {
    push @{ $includes_of{$file} }, "src/$1" if exists $provides{"src/$1"};
  }
}
for my $file (@src_files) {
  next if $gathers{$file};
  my $t = $text{$file};
  my %tokens;
  (my $code = $t) =~ s/^[ \t]*#[ \t]*include[^\n]*//mg;
  @tokens{ $code =~ /\b[A-Za-z_][A-Za-z0-9_]*/g } = ();
  (my $stem = $file) =~ s/\.(?:cpp|h)$//;
  $stem =~ s/^src\///;
  while ($t =~ /^[ \t]*#[ \t]*include[ \t]+"([^"]+)"/mg) {
    my $header = $1;
    my $path = "src/$header";
    next unless exists $provides{$path};
    (my $header_stem = $header) =~ s/\.h$//;
    next if $header_stem eq $stem;
    my $used = grep { exists $tokens{$_} } keys %{ $provides{$path} };
    # What the header passes on from the headers it includes itself counts too (a channel's header
    # brings its messages): one step, no further.
    for my $passed (@{ $includes_of{$path} }) {
      last if $used;
      $used = grep { exists $tokens{$_} } keys %{ $provides{$passed} };
    }
    push @findings, "include $header ($file)" unless $used;
  }
}

# --- The kept list -----------------------------------------------------------------------------
my %kept;
if (open(my $fh, '<', "$repo/scripts/unused_kept.txt")) {
  while (my $line = <$fh>) {
    next if $line =~ /^\s*(?:#|$)/;
    $line =~ /^(function \S+ \(\S+\)|include \S+ \(\S+\))\s+--\s+\S/
      or die "scripts/unused_kept.txt: a line is `function NAME (FILE) -- reason` or `include HEADER (FILE) -- reason`: $line";
    $kept{$1} = 1;
  }
  close $fh;
}
my %found = map { $_ => 1 } @findings;
my @failures = grep { !$kept{$_} } @findings;
my @stale = grep { !$found{$_} } sort keys %kept;
if ($list_all) {
  print "$_\n" for @findings;
}
if (@failures || @stale) {
  print STDERR "Unused in src/ (remove it, or keep it in scripts/unused_kept.txt with the reason):\n";
  print STDERR "  $_\n" for @failures;
  print STDERR "Kept in scripts/unused_kept.txt but no longer found (remove the line):\n" if @stale;
  print STDERR "  $_\n" for @stale;
  exit 1;
}
printf "Unused check: %d files, %d functions, every one called and every include used (%d kept)\n",
  scalar @src_files, scalar keys %defined_in, scalar keys %kept;
