#!/usr/bin/perl
# Finds, in the sources under src/, the functions nobody calls, the functions declared and never
# defined, and the includes of our own headers that a file does not use; fails while any is found
# that scripts/unused_kept.txt does not keep. Run as: check_unused.pl REPO [--list]  (--list prints
# every finding, kept ones too).
#
# It reads the text, as a careful reader would, without compiling (scripts/CppText.pm): comments,
# texts and characters are blanked, the braces tell namespaces, classes and function bodies apart.
#  - A function is one defined with a body in src/: a free function by its name (its overloads and
#    namesakes in other namespaces count together), a member function by its class and name (its
#    overloads count together, and so do the overrides of one virtual member up and down the class
#    tree). Constructors, destructors and operators are left out (the language calls them).
#  - A free function is called when its name stands in src/, tests/ or bench/ anywhere but where a
#    function of that name is declared or defined, and but inside its own body (a function only
#    calling itself is not called).
#  - A member is called when its name stands after `Class::`, bare inside the class's own members
#    (or a derived class's), or after `.` or `->` on something whose declared type names the class
#    (a variable, parameter, member or function result of that type, smart pointers and containers
#    of it too). Where the type cannot be read (`auto`, a template's parameter, a chain of calls),
#    the call counts for every class with a member of that name that the file sees through its
#    includes. Its own body does not count, as for a free function.
#  - A declaration (a function declared without a body) must have its definition: for a member, in
#    its class or as `Class::name`; for a free function, anywhere in src/.
#  - An include of one of our headers is used when the including file names something that header
#    itself declares (a type, an alias, a macro, a function or member, a constant or an enumerator);
#    what the headers it includes declare does not count. A header that gathers others (an umbrella)
#    is kept by name in scripts/unused_kept.txt, and then what the headers it includes, to any depth,
#    declare counts for it. A source file's own header always counts as used.
# A finding the text cannot see past (a function a library or the language calls by its name) is
# kept in scripts/unused_kept.txt, one a line with its reason; a kept line that finds nothing fails
# too, so the list stays short and true.
use strict;
use warnings;
use File::Find;
use FindBin;
use lib $FindBin::Bin;
use CppText qw(read_text blank strip_directives walk $name_re);

my ($repo, $flag) = @ARGV;
die "usage: check_unused.pl REPO [--list]\n" unless defined $repo && -d "$repo/src";
my $list_all = defined $flag && $flag eq '--list';

my %keyword = map { $_ => 1 } qw(
  return else case throw co_return co_await co_yield new delete sizeof alignof decltype typeid
  noexcept static_assert if while for switch catch do and or not defined requires using goto
  operator template typename struct class enum union namespace public private protected const
  constexpr static inline virtual override final auto void bool int char this nullptr true false
  unsigned signed long short float double explicit friend mutable volatile extern default break
  continue try consteval constinit concept typedef
);

# --- Reading ----------------------------------------------------------------------------------
my (@src_files, @other_files);
find({ no_chdir => 1, wanted => sub {
  push @src_files, substr($File::Find::name, length("$repo/")) if /\.(?:cpp|h|def)$/;
} }, "$repo/src");
for my $dir ("tests", "bench") {
  next unless -d "$repo/$dir";
  find({ no_chdir => 1, wanted => sub {
    push @other_files, substr($File::Find::name, length("$repo/")) if /\.(?:cpp|h)$/;
  } }, "$repo/$dir");
}
@src_files = sort @src_files;
@other_files = sort @other_files;

my (%text, %code, %directives, %entities, %contexts);
for my $file (@src_files, @other_files) {
  $text{$file} = blank(read_text("$repo/$file"));
  ($code{$file}, $directives{$file}) = strip_directives($text{$file});
  ($entities{$file}, $contexts{$file}) = walk($code{$file});
}
# A class a source file defines for itself is its own, whatever other files name theirs: its key is
# `Name@file`; a header's class is known by its name.
my %local_class;
for my $file (grep { /\.cpp$/ } @src_files, @other_files) {
  $local_class{$file}{ $_->{name} } = 1 for grep { $_->{kind} eq 'type' } @{ $entities{$file} };
}
sub class_key {
  my ($file, $name) = @_;
  return $name unless defined $name && $local_class{$file} && $local_class{$file}{$name};
  return "$name\@$file";
}
sub shown { return $_[0] =~ s/\@[^:]*//r; }
for my $file (@src_files, @other_files) {
  for my $e (@{ $entities{$file} }) {
    $e->{class} = class_key($file, $e->{class});
    $e->{member_of} = class_key($file, $e->{member_of}) if defined $e->{member_of};
    if ($e->{kind} eq 'type') {
      $e->{key} = class_key($file, $e->{name});
      $e->{bases} = [map { class_key($file, $_) } @{ $e->{bases} }];
    }
  }
  $_->[1] = class_key($file, $_->[1]) for @{ $contexts{$file} };
}

# --- Classes: their members, bases and aliases ----------------------------------------------------
my (%members, %bases, %class_files, %aliases, %is_namespace);
for my $file (@src_files, @other_files) {
  for my $e (@{ $entities{$file} }) {
    if ($e->{kind} eq 'type') {
      $class_files{ $e->{key} }{$file} = 1;
      push @{ $bases{ $e->{key} } }, @{ $e->{bases} };
    } elsif ($e->{kind} eq 'function' && defined $e->{member_of}) {
      $members{ $e->{member_of} }{ $e->{name} } = 1;
    } elsif ($e->{kind} eq 'declaration' && defined $e->{class}) {
      $members{ $e->{class} }{ $e->{name} } = 1;
    } elsif ($e->{kind} eq 'alias') {
      push @{ $aliases{ $e->{name} } }, $e->{target} =~ /\b($name_re)\b/g;
    }
  }
  $is_namespace{$_} = 1 for $code{$file} =~ /\bnamespace\s+($name_re)/g;
}
# A function whose qualifier names no class of ours belongs to a namespace: it is free.
for my $file (@src_files, @other_files) {
  for my $e (@{ $entities{$file} }) {
    next unless $e->{kind} eq 'function' && $e->{qual} ne '';
    next if $class_files{ $e->{member_of} };
    delete $members{ $e->{member_of} }{ $e->{name} } if $members{ $e->{member_of} };
    $e->{member_of} = $e->{class};
  }
}
# A class and the classes above it.
my %lineage_memo;
sub lineage {
  my ($class) = @_;
  return @{ $lineage_memo{$class} } if $lineage_memo{$class};
  my (@order, %seen);
  my @todo = ($class);
  while (@todo) {
    my $c = shift @todo;
    next if $seen{$c}++;
    push @order, $c;
    push @todo, @{ $bases{$c} // [] };
  }
  $lineage_memo{$class} = \@order;
  return @order;
}
# The members a name on a class reaches: its own, else the nearest base's.
sub members_named {
  my ($class, $name) = @_;
  for my $c (lineage($class)) {
    return ("${c}::$name") if $members{$c} && $members{$c}{$name};
  }
  return ();
}

# Overrides of one member up and down the class tree count as one.
my %group;
sub group_of {
  my ($key) = @_;
  $key = $group{$key} while defined $group{$key} && $group{$key} ne $key;
  return $key;
}
for my $class (sort keys %members) {
  for my $name (sort keys %{ $members{$class} }) {
    for my $above (lineage($class)) {
      next if $above eq $class || !$members{$above} || !$members{$above}{$name};
      my ($a, $b) = (group_of("${class}::$name"), group_of("${above}::$name"));
      $group{$a} = $b if $a ne $b;
    }
  }
}

# --- What a file sees: its includes, to any depth -----------------------------------------------
my %includes;
for my $file (@src_files, @other_files) {
  (my $dir = $file) =~ s{/[^/]*$}{};
  (my $top = $file) =~ s{/.*$}{};
  for my $header ($text{$file} =~ /^[ \t]*#[ \t]*include[ \t]+"([^"]+)"/mg) {
    for my $path ("src/$header", "$dir/$header", "$top/$header") {
      if (exists $text{$path}) { push @{ $includes{$file} }, $path; last; }
    }
  }
}
my (%seen_classes_memo, %classes_of_file);
for my $class (keys %class_files) {
  $classes_of_file{$_}{$class} = 1 for keys %{ $class_files{$class} };
}
sub classes_seen {
  my ($file) = @_;
  return $seen_classes_memo{$file} if $seen_classes_memo{$file};
  my (%files, @todo);
  @todo = ($file);
  while (@todo) {
    my $f = shift @todo;
    next if $files{$f}++;
    push @todo, @{ $includes{$f} // [] };
  }
  my %classes;
  for my $f (keys %files) {
    $classes{$_} = 1 for keys %{ $classes_of_file{$f} // {} };
  }
  return $seen_classes_memo{$file} = \%classes;
}

# --- Declared types of names --------------------------------------------------------------------
# The type texts a name is declared with: in a file (its variables and parameters), as a member of
# any class, and as a function's result.
my (%member_types, %result_types);
for my $file (@src_files, @other_files) {
  for my $e (@{ $entities{$file} }) {
    if ($e->{kind} eq 'variable' && defined $e->{class}) {
      push @{ $member_types{ $e->{name} } }, $e->{head};
    } elsif ($e->{kind} eq 'function' || $e->{kind} eq 'declaration') {
      push @{ $result_types{ $e->{name} } }, $e->{head} // '';
    }
  }
}
my $angles = qr/(<(?:[^<>;{}]++|(?-1))*+>)/;
my $type_then_name = qr/((?:$name_re\s*::\s*)*$name_re\s*(?:$angles)?)\s*(?:const\s*)?[*&]*\s*\b($name_re)\s*(?=[;=,)\[{:(])/;
sub local_types {
  my ($file) = @_;
  my %types;
  my $t = $code{$file};
  while ($t =~ /$type_then_name/g) {
    my ($type, $name) = ($1, $3);
    pos($t) = $-[3];
    my ($first) = $type =~ /^($name_re)/;
    next if $keyword{$first} && $first ne 'const';
    push @{ $types{$name} }, $type;
  }
  # `auto x = ...call(...);` is of the call's declared result; any other `auto` is unknown.
  while ($t =~ /\bauto\s*[&*]*\s*($name_re)\s*=\s*([^;{}]*);/g) {
    my ($name, $init) = ($1, $2);
    if ($init =~ /($name_re)\s*(?:<[^<>]*>)?\s*\((?:[^()]++|\((?:[^()]++|\([^()]*\))*\))*\)\s*$/ && $result_types{$1}) {
      push @{ $types{$name} }, @{ $result_types{$1} };
    } else {
      push @{ $types{$name} }, 'auto';
    }
  }
  return \%types;
}

# The classes of ours a type text names (through aliases too); undef when it names none.
my %classes_in_memo;
sub classes_in {
  my ($file, @texts) = @_;
  my $memo_key = join("\0", $local_class{$file} ? $file : '', @texts);
  return $classes_in_memo{$memo_key} if exists $classes_in_memo{$memo_key};
  return $classes_in_memo{$memo_key} = classes_named($file, @texts);
}
sub classes_named {
  my ($file, @texts) = @_;
  my $lenient = $texts[0] eq "\0lenient" && shift @texts;
  my %classes;
  # Each declaration of the name must name a class of ours, else the name is of a type we cannot
  # read (a template's parameter, `auto`) somewhere, and so unknown.
  for my $text (@texts) {
    my (%seen, $any);
    my @words = $text =~ /\b($name_re)\b/g;
    while (@words) {
      my $w = shift @words;
      next if $seen{$w}++;
      last if $w eq 'auto' || $w eq 'decltype';
      my $key = class_key($file, $w);
      if ($members{$key} || $class_files{$key}) { $classes{$key} = 1; $any = 1; }
      push @words, @{ $aliases{$w} } if $aliases{$w};
    }
    return undef unless $any || $lenient;
  }
  return %classes ? [sort keys %classes] : undef;
}

# --- Uses -----------------------------------------------------------------------------------------
my (%used, %free_used, %touched);
my %free_functions;
for my $file (@src_files) {
  for my $e (@{ $entities{$file} }) {
    $free_functions{ $e->{name} } = 1
      if ($e->{kind} eq 'function' || $e->{kind} eq 'declaration') && !defined $e->{member_of}
         && !defined $e->{class};
  }
}
sub use_member {
  my ($key, $self) = @_;
  return if defined $self && $self eq $key;
  $used{ group_of($key) }++;
}
my %having;    # member name -> the classes with a member of that name
for my $class (keys %members) {
  $having{$_}{$class} = 1 for keys %{ $members{$class} };
}
sub use_any {
  my ($name, $classes, $self, $member_only) = @_;
  $free_used{$name}++ unless $member_only || (defined $self && $self eq $name);
  for my $class (keys %{ $having{$name} // {} }) {
    use_member("${class}::$name", $self) if $classes->{$class};
  }
}
my %all_classes = map { $_ => 1 } keys %members;

for my $file (@src_files, @other_files) {
  my $t = $code{$file};
  my %declared_at = map { $_->{at} => 1 } @{ $entities{$file} };
  my $types = local_types($file);
  my @ctx = @{ $contexts{$file} };
  my ($ci, $class, $func) = (0, undef, undef);
  my %done;    # only whether a function is called matters: each name once per caller
  # Each name, with what stands just before it: `.` or `->` (a member access), `::` (a qualified
  # name).
  while ($t =~ /(?:(\.|->|::)[ \t\n]*)?\b($name_re)\b/g) {
    my ($last, $name, $at) = ($1 // '', $2, $-[2]);
    while ($ci < @ctx && $ctx[$ci][0] <= $at) { (undef, $class, $func) = @{ $ctx[$ci++] }; }
    next if $keyword{$name} || $declared_at{$at} || $name =~ /^[0-9]/;
    next if $at > 0 && substr($t, $at - 1, 1) eq '~';
    my $self;
    if ($func) {
      $self = defined $func->{member_of} ? "$func->{member_of}::$func->{name}" : $func->{name};
    }
    my $before = '';
    if ($last ne '') {
      my $from = $at > 300 ? $at - 300 : 0;
      $before = substr($t, $from, $at - $from);
    }
    # A call: `name(`, `name<...>(`.
    my $call = substr($t, $at + length $name, 160) =~ /^\s*(?:\(|<(?:[^<>;{}()]++|<[^<>;{}()]*>)*>\s*\()/;
    if ($last eq '.' || $last eq '->') {
      my ($receiver, $reached) = receiver_classes($file, $before, $types, $class);
      # The file needs the classes it reaches into (for an include's sake), data members too: any
      # class some declaration of the receiver's name names.
      $touched{$file}{$_} = 1 for @{ $reached // [] };
      next unless $call;    # a data member
      my @keys = map { members_named($_, $name) } @{ $receiver // [] };
      if (@keys) {
        use_member($_, $self) for @keys;
      } else {
        use_any($name, classes_seen($file), $self, 1) unless $done{"$name.\0" . ($self // '')}++;
      }
    } elsif ($last eq '::' && defined(my $qual = qualifier($before))) {
      my $qkey = class_key($file, $qual);
      my $classes = $members{$qkey} ? [$qkey] : classes_in($file, $qual);
      my @keys = map { members_named($_, $name) } @{ $classes // [] };
      if (@keys) { use_member($_, $self) for @keys; }
      elsif ($is_namespace{$qual} || $qual eq 'std') { $free_used{$name}++ unless defined $self && $self eq $name; }
      else {
        # A class we cannot read (a template's parameter): any class, it is read where it is used.
        use_any($name, \%all_classes, $self) unless $done{"$name\0" . ($self // '')}++;
      }
    } else {
      my @keys = $call && defined $class && $members{$class} ? members_named($class, $name) : ();
      if (@keys) { use_member($_, $self) for @keys; }
      elsif ($free_functions{$name}) { $free_used{$name}++ unless defined $self && $self eq $name; }
      elsif ($call) {
        # A base we cannot read (a template's parameter): any class the file sees.
        use_any($name, classes_seen($file), $self) unless $done{"$name\0" . ($self // '')}++;
      }
    }
  }
  # A macro's body is expanded where we cannot follow it: its names count for everything.
  for my $d (@{ $directives{$file} }) {
    next if $d->[1] =~ /^\s*#\s*include/;
    my @names = $d->[1] =~ /\b($name_re)\b/g;
    shift @names for 1 .. 2;    # `#` `define NAME`
    use_any($_, \%all_classes, undef) for grep { !$keyword{$_} } @names;
  }
}

# The name before a trailing `::` (its template arguments skipped), or undef.
sub qualifier {
  my ($before) = @_;
  $before =~ s/\s*::\s*\z//;
  if ($before =~ />\s*\z/) {
    my ($depth, $i) = (0, length($before) - 1);
    for (; $i >= 0; --$i) {
      my $c = substr($before, $i, 1);
      if ($c eq '>') { ++$depth; }
      elsif ($c eq '<') { last if --$depth == 0; }
    }
    return undef if $i < 0;
    $before = substr($before, 0, $i);
  }
  return $before =~ /($name_re)\s*\z/ ? $1 : undef;
}

# The classes a member access's receiver (the text before `.` or `->`) is of; undef when unknown.
# The classes a member access's receiver (the text before `.` or `->`) is of, undef when unknown;
# and, leniently, the classes any declaration of it names.
sub receiver_classes {
  my ($file, $before, $types, $class) = @_;
  $before = substr($before, -120);
  $before =~ s/\s*(?:\.|->)\s*(?:template\s+)?\z//;
  # Strip indexing: `items[i]` is read as `items` (its element type is named in its type).
  1 while $before =~ s/\[(?:[^\[\]]*)\]\s*\z//;
  my @declared;
  if ($before =~ /\)\s*\z/) {
    # A call's result: the function's declared result type.
    my ($depth, $i) = (0, length($before) - 1);
    for (; $i >= 0; --$i) {
      my $c = substr($before, $i, 1);
      if ($c eq ')') { ++$depth; }
      elsif ($c eq '(') { last if --$depth == 0; }
    }
    return (undef, undef) if $i < 0;
    return (undef, undef) unless substr($before, 0, $i) =~ /($name_re)\s*(?:<[^<>]*>)?\s*\z/;
    my $name = $1;
    return (undef, undef) if $name eq 'get' || $name eq 'value' || $name eq 'front' || $name eq 'back';
    @declared = @{ $result_types{$name} // [] };
  } elsif ($before =~ /($name_re)\s*\z/) {
    my $name = $1;
    return (defined $class ? [$class] : undef) x 2 if $name eq 'this';
    @declared = (@{ $types->{$name} // [] }, @{ $member_types{$name} // [] });
  }
  return (undef, undef) unless @declared;
  return (classes_in($file, @declared), classes_in($file, "\0lenient", @declared));
}

# A function a macro names by pasting (`build_##rule`) is called when the pasted part is named.
my %pasted;
for my $file (@src_files) {
  for my $d (@{ $directives{$file} }) {
    $pasted{$1} = 1 while $d->[1] =~ /\b($name_re)\s*##/g;
  }
}
my %any_name;
for my $file (@src_files, @other_files) {
  $any_name{$_} = 1 for $text{$file} =~ /\b($name_re)\b/g;
}
sub pasted_use {
  my ($name) = @_;
  for my $prefix (keys %pasted) {
    return 1 if $name =~ /^\Q$prefix\E(.+)$/ && $any_name{$1};
  }
  return 0;
}

# --- The kept list ------------------------------------------------------------------------------
my (%kept, %umbrella, %kept_members, %kept_members_used);
if (open(my $fh, '<', "$repo/scripts/unused_kept.txt")) {
  while (my $line = <$fh>) {
    next if $line =~ /^\s*(?:#|$)/;
    if ($line =~ /^umbrella (\S+)\s+--\s+\S/) {
      $umbrella{"src/$1"} = 1;
      next;
    }
    if ($line =~ /^members (\S+ \(\S+\))\s+--\s+\S/) {
      $kept_members{$1} = 1;
      next;
    }
    $line =~ /^((?:function|declaration) \S+ \(\S+\)|include \S+ \(\S+\))\s+--\s+\S/
      or die "scripts/unused_kept.txt: a line is `function NAME (FILE) -- reason`, `declaration NAME (FILE) -- reason`, `include HEADER (FILE) -- reason`, `umbrella HEADER -- reason` or `members CLASS (FILE) -- reason`: $line";
    $kept{$1} = 1;
  }
  close $fh;
}

# --- Findings: functions ------------------------------------------------------------------------
# An override of a member no class of ours declares overrides a library's class: the library calls it.
my %library_calls;
for my $file (@src_files) {
  for my $e (@{ $entities{$file} }) {
    next unless $e->{override};
    my $class = $e->{kind} eq 'function' ? $e->{member_of} : $e->{class};
    next unless defined $class;
    my @above = grep { $_ ne $class && $members{$_} && $members{$_}{ $e->{name} } } lineage($class);
    $library_calls{"${class}::$e->{name}"} = 1 unless @above;
  }
}
my (@findings, %judged);
my %types = map { shown($_) => 1 } keys %class_files;
for my $file (@src_files) {
  for my $e (@{ $entities{$file} }) {
    next unless $e->{kind} eq 'function';
    my $name = $e->{name};
    next if $name eq 'main' || $name =~ /^(?:operator|~)/ || $name =~ /^[A-Z][A-Z0-9_]*$/;
    next if $e->{extern_c};
    my $member = $e->{member_of};
    next if defined $member && $name eq shown($member);
    next if !defined $member && $types{$name};
    my $key = defined $member ? "${member}::$name" : $name;
    next if $judged{$key}++;
    my $calls = defined $member ? $used{ group_of($key) } : $free_used{$name};
    next if ($calls // 0) > 0 || pasted_use($name) || $library_calls{$key};
    next if defined $member && $kept_members{ shown($member) . " ($file)" } && ++$kept_members_used{ shown($member) . " ($file)" };
    push @findings, "function " . shown($key) . " ($file)";
  }
}
my $function_count = scalar keys %judged;

# --- Findings: declarations never defined ---------------------------------------------------------
my (%defined_member, %defined_free);
for my $file (@src_files) {
  for my $e (@{ $entities{$file} }) {
    next unless $e->{kind} eq 'function';
    if (defined $e->{member_of}) { $defined_member{"$e->{member_of}::$e->{name}"} = 1; }
    else { $defined_free{ $e->{name} } = 1; }
  }
}
# A function a macro defines from its signature (`ZV_X(name(int a), body)`).
my %macro_defined;
for my $file (@src_files) {
  $macro_defined{$1} = 1 while $code{$file} =~ /\b[A-Z][A-Z0-9_]*\s*\(\s*($name_re)\s*\(/g;
}
my %declaration_seen;
for my $file (@src_files) {
  for my $e (@{ $entities{$file} }) {
    next unless $e->{kind} eq 'declaration' && !$e->{special} && !$e->{extern_c};
    my $name = $e->{name};
    next if $name =~ /^(?:operator|~)/ || $name =~ /^[A-Z][A-Z0-9_]*$/ || pasted_use($name);
    next if $types{$name} || $macro_defined{$name};    # a deduction guide; a macro's definition
    if (defined $e->{class}) {
      next if $name eq shown($e->{class});
      my $key = "$e->{class}::$name";
      next if $defined_member{$key} || $declaration_seen{$key}++;
      push @findings, "declaration " . shown($key) . " ($file)";
    } else {
      next if $e->{qual} ne '' && $members{ ($e->{qual} =~ /($name_re)$/)[0] };
      next if $defined_free{$name} || $declaration_seen{$name}++;
      push @findings, "declaration $name ($file)";
    }
  }
}

# --- Includes -----------------------------------------------------------------------------------
# What a header declares: the names a file that includes it may use.
my %provides;
for my $file (grep { /\.h$/ } @src_files) {
  my $t = $text{$file};
  my %names;
  $names{$1} = 1 while $t =~ /#\s*define\s+($name_re)/g;
  $names{$1} = 1 while $t =~ /\b(?:struct|class|union|enum(?:\s+class|\s+struct)?|concept)\s+(?:\[\[[^\]]*\]\]\s*)?(?:alignas\([^)]*\)\s*)?($name_re)/g;
  # Its types, aliases, functions and members functions, the constants and variables of the
  # namespace (a data member is named through its type), and enumerators.
  $names{ $_->{name} } = 1 for grep { $_->{kind} ne 'variable' || !defined $_->{class} } @{ $entities{$file} };
  $names{$1} = 1 while $t =~ /\busing\s+(?:${name_re}::)+($name_re)\s*;/g;
  while ($t =~ /\benum\b[^{;]*\{([^}]*)\}/g) {
    my $body = $1;
    $names{$1} = 1 while $body =~ /($name_re)\s*(?:=[^,]*)?(?:,|$)/g;
  }
  $provides{$file} = \%names;
}
# An umbrella provides what the headers it includes provide, to any depth.
my %umbrella_used;
sub umbrella_names {
  my ($file, $seen) = @_;
  return () if $seen->{$file}++;
  my @names = keys %{ $provides{$file} // {} };
  push @names, umbrella_names($_, $seen) for grep { exists $provides{$_} } @{ $includes{$file} // [] };
  return @names;
}
for my $file (@src_files) {
  next if $umbrella{$file};    # what it includes is what it is for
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
    next if grep { exists $tokens{$_} } keys %{ $provides{$path} };
    next if grep { $touched{$file}{$_} } keys %{ $classes_of_file{$path} // {} };
    if ($umbrella{$path} && grep { exists $tokens{$_} } umbrella_names($path, {})) {
      $umbrella_used{$path} = 1;
      next;
    }
    push @findings, "include $header ($file)";
  }
}

my %found = map { $_ => 1 } @findings;
my @failures = grep { !$kept{$_} } @findings;
my @stale = ((grep { !$found{$_} } sort keys %kept),
             (map { "umbrella " . s{^src/}{}r } grep { !$umbrella_used{$_} } sort keys %umbrella),
             (map { "members $_" } grep { !$kept_members_used{$_} } sort keys %kept_members));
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
printf "Unused check: %d files, %d functions, every one called and defined and every include used (%d kept, %d umbrellas)\n",
  scalar @src_files, $function_count, scalar keys %kept, scalar keys %umbrella;
